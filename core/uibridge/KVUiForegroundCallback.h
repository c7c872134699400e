// Callbacks that hold their object only weakly, through the object's KVUiLifetime.
// make_foreground_callback: callable on any thread; runs the member on the UI thread if the object still
// exists, and posts nothing once it is gone.
// make_callback: runs the member on the calling thread if the object still exists; call it only on the
// thread that destroys the object (the UI thread).
#pragma once

#include "core/uibridge/KVUiDispatcher.h"
#include "core/uibridge/KVUiLifetime.h"

#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>

template <typename T, typename... Args>
std::function<void(Args...)> make_foreground_callback(T* object, void (T::*member)(Args...)) {
    static_assert(std::is_base_of_v<KVUiLifetime, T>, "the object must own a KVUiLifetime");
    std::weak_ptr<const void> lifetime = object->LifetimeWeakGet();
    KVUiDispatcher* dispatcher = &KVUiDispatcher::GetInstance();
    return [lifetime, object, member, dispatcher](Args... args) {
        if (lifetime.expired())
            return;
        dispatcher->Post([lifetime, object, member, copies = std::tuple<std::decay_t<Args>...>(args...)]() {
            // The owner may have gone while the work was queued.
            if (lifetime.expired())
                return;
            std::apply([object, member](const auto&... values) { (object->*member)(values...); }, copies);
        });
    };
}

template <typename T>
std::function<void()> make_callback(T* object, void (T::*member)()) {
    static_assert(std::is_base_of_v<KVUiLifetime, T>, "the object must own a KVUiLifetime");
    std::weak_ptr<const void> lifetime = object->LifetimeWeakGet();
    return [lifetime, object, member]() {
        if (!lifetime.expired())
            (object->*member)();
    };
}
