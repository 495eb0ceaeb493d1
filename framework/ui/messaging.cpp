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
    const int id = FNextId++;
    FListeners.push_back({id, AType, std::move(AListener)});
    return id;
}

void TMessageManager::Unsubscribe(int AId)
{
    std::erase_if(FListeners, [AId](const TEntry& e) { return e.Id == AId; });
}

void TMessageManager::Send(std::type_index AType, const TObject* ASender, const TMessageBase& AMessage)
{
    std::vector<int> ids;
    for (const TEntry& e : FListeners)
        if (e.Type == AType)
            ids.push_back(e.Id);
    for (int id : ids) {
        const auto it = std::find_if(FListeners.begin(), FListeners.end(), [id](const TEntry& e) { return e.Id == id; });
        if (it == FListeners.end())
            continue;
        const TListener listener = it->Listener; // the entry may go while it runs
        listener(ASender, AMessage);
    }
}

} // namespace fmx
