/*
 * Keeps an in-process list of class-object factories keyed by ProgID, guarded by one mutex.
 * Registration appends an entry with a new cookie, and revocation removes the entry with that
 * cookie. Creation searches from the newest entry back with a case-insensitive match, then calls
 * the factory outside the lock.
 */
#include "platform/automation/core/class_objects.h"

#include <mutex>
#include <string>
#include <strings.h>
#include <utility>
#include <vector>

namespace {

struct Entry {
    uint32_t cookie;
    std::string progId;
    ClassObjectFunction create;
};

std::mutex g_lock;
std::vector<Entry>& Entries()
{
    static std::vector<Entry> entries;
    return entries;
}
// Cookies start at 1 and go up by one per registration.
uint32_t g_nextCookie = 1;

} // namespace

uint32_t RegisterClassObject(std::string_view progId, ClassObjectFunction create)
{
    std::lock_guard<std::mutex> lock(g_lock);
    const uint32_t cookie = g_nextCookie++;
    Entries().push_back({cookie, std::string(progId), std::move(create)});
    return cookie;
}

bool RevokeClassObject(uint32_t cookie)
{
    std::lock_guard<std::mutex> lock(g_lock);
    for (auto it = Entries().begin(); it != Entries().end(); ++it) {
        if (it->cookie == cookie) {
            Entries().erase(it);
            return true;
        }
    }
    return false;
}

bool CreateFromClassObject(std::string_view progId, QrvxDispatch** object, HRESULT& hr)
{
    // The factory is copied under the lock and called after the lock is released, so a factory may
    // itself register or revoke classes without blocking on the non-recursive g_lock.
    ClassObjectFunction create;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        // ProgIDs compare without regard to case; the latest registration wins.
        for (auto it = Entries().rbegin(); it != Entries().rend(); ++it) {
            // The length check comes first so that strncasecmp compares whole names; "Maxim.App"
            // does not match "Maxim.Application".
            if (it->progId.size() == progId.size() &&
                strncasecmp(it->progId.data(), progId.data(), progId.size()) == 0) {
                create = it->create;
                break;
            }
        }
    }
    if (!create) return false;
    *object = nullptr;
    hr = create(object);
    return true;
}
