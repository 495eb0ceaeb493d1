/*
 * Keeps one locked list of listeners, each stored with an id and a message type. Sending first
 * notes the ids that match the type, then looks each one up again right before its call.
 */
#include "framework/ui/messaging.h"

#include <algorithm>

namespace fmx {

TMessageManager& TMessageManager::DefaultManager()
{
    static TMessageManager manager;
    return manager;
}

int TMessageManager::Subscribe(std::type_index AType, TListener AListener)
{
    std::lock_guard lock(FLock);
    const int id = FNextId++;
    FListeners.push_back({id, AType, std::move(AListener)});
    return id;
}

void TMessageManager::Unsubscribe(int AId)
{
    std::lock_guard lock(FLock);
    std::erase_if(FListeners, [AId](const TEntry& e) { return e.Id == AId; });
}

void TMessageManager::Send(std::type_index AType, const TObject* ASender, const TMessageBase& AMessage)
{
    std::vector<int> ids;
    {
        std::lock_guard lock(FLock);
        for (const TEntry& e : FListeners)
            if (e.Type == AType) ids.push_back(e.Id);
    }
    for (int id : ids) {
        TListener listener; // a copy: the entry may go while it runs
        {
            std::lock_guard lock(FLock);
            const auto it =
                std::find_if(FListeners.begin(), FListeners.end(), [id](const TEntry& e) { return e.Id == id; });
            if (it == FListeners.end()) continue;
            listener = it->Listener;
        }
        // Runs with FLock released, so a listener can subscribe, unsubscribe or send without
        // blocking on it. One added meanwhile is not in ids and misses this message.
        listener(ASender, AMessage);
    }
}

} // namespace fmx
