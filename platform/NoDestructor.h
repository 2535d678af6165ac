#pragma once

#include <new>
#include <utility>

namespace velto
{

/**
    Holds a value made once and never destroyed. A host may still call into the module during
    its own exit, after the module's statics are gone (a view it closes from its static
    teardown); statics those calls reach are kept in one of these, whose own destruction does
    nothing, so they stay valid until the process ends.
*/
template <typename Value>
class NoDestructor
{
public:
    template <typename... Args>
    explicit NoDestructor (Args&&... args)
    {
        ::new (static_cast<void*> (storage)) Value (std::forward<Args> (args)...);
    }

    NoDestructor (const NoDestructor&) = delete;
    NoDestructor& operator= (const NoDestructor&) = delete;

    Value& operator*() noexcept { return *get(); }
    Value* operator->() noexcept { return get(); }

private:
    Value* get() noexcept { return std::launder (reinterpret_cast<Value*> (storage)); }

    alignas (Value) unsigned char storage[sizeof (Value)];
};

} // namespace velto
