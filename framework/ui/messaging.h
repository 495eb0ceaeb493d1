#pragma once
// The platform's message manager: listeners subscribe to a message class and get every message
// of that class sent afterwards. Subscribing and unsubscribing are safe from any thread (material
// sources are made by loading threads too); listeners run on the sending thread.

#include <functional>
#include <mutex>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "framework/core/classes.h"

namespace fmx {

class TCommonCustomForm;

class TMessageBase
{
public:
    virtual ~TMessageBase() = default;
};

// Sent when a form's scale of scene pixels to logical ones changed.
class TScaleChangedMessage : public TMessageBase
{
public:
    explicit TScaleChangedMessage(TCommonCustomForm* AForm) : Value(AForm) { }
    TCommonCustomForm* Value; // not owned
};

// Sent after the platform re-created its GPU resources: holders of textures hand them out again.
class TContextResetMessage : public TMessageBase
{ };

class TMessageManager
{
public:
    using TListener = std::function<void(const TObject* ASender, const TMessageBase& AMessage)>;

    static TMessageManager& DefaultManager();

    // An id above 0 for Unsubscribe.
    template <class M> int SubscribeToMessage(TListener AListener)
    {
        return Subscribe(typeid(M), std::move(AListener));
    }
    // An unknown or already removed id does nothing.
    void Unsubscribe(int AId);
    // A listener that unsubscribes others while the message goes round stops them getting it.
    template <class M> void SendMessage(const TObject* ASender, const M& AMessage)
    {
        Send(typeid(M), ASender, AMessage);
    }
    int ListenerCount() const
    {
        std::lock_guard lock(FLock);
        return static_cast<int>(FListeners.size());
    }

private:
    struct TEntry {
        int Id;
        std::type_index Type;
        TListener Listener;
    };
    int Subscribe(std::type_index AType, TListener AListener);
    void Send(std::type_index AType, const TObject* ASender, const TMessageBase& AMessage);

    mutable std::mutex FLock;
    std::vector<TEntry> FListeners;
    int FNextId = 1;
};

} // namespace fmx
