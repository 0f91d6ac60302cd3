// The handlers behind the interface's named calls: one handler binds one
// call name on one view to one member function of a client object (its
// target), reads the call's arguments as the function's parameter types,
// runs it and writes its result back.
//
//   Coherent::UI::bindMethod(*view, "panel.move", bridge, &client::UIBridge::panelMove);
//
// Arguments, in declaration order: int (a number within 32 bits), bool,
// float, double, std::string (by value or reference; a NUL stays in it),
// and vectors of std::string, double or int (an array of such elements).
// Results: none (the call completes without a value), int, bool, double, or
// std::string, which the page receives cut at its first NUL.
//
// Every argument is read before any is judged; one that does not convert
// skips the call without a log line, unless the method takes no arguments.
// An error the method lets through is logged at ERROR with the call's name
// and answered with the result type's empty value (0, false, "", null), so
// the page keeps running.
//
// Threads: the thread that drives the kit (the main thread); no locks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "client/ui/kit/UIKit.h"
#include "ky/Json.h"

namespace Coherent::UI {

class IEventHandler {
public:
    virtual ~IEventHandler() = default;
    // Runs the call; the page's answer is written to `call`.
    virtual void invoke(BindingCall& call) = 0;
    // The object whose method runs; null for a function object.
    virtual const void* target() const = 0;
    // What a failed call answers: the result type's empty value.
    virtual ky::Json emptyResult() const = 0;
};

// Binds `handler` under `name`; the view owns it from then on (it goes when
// the view goes or its target's calls are unbound).
void bindEventHandler(View& view, const std::string& name, std::unique_ptr<IEventHandler> handler);

namespace detail {

template <class T>
struct Arg;

template <>
struct Arg<int32_t> {
    static bool read(const BindingCall& call, size_t i, int32_t& out) { return call.readInt(i, out); }
};
template <>
struct Arg<bool> {
    static bool read(const BindingCall& call, size_t i, bool& out) { return call.readBool(i, out); }
};
template <>
struct Arg<float> {
    static bool read(const BindingCall& call, size_t i, float& out) { return call.readFloat(i, out); }
};
template <>
struct Arg<double> {
    static bool read(const BindingCall& call, size_t i, double& out) { return call.readDouble(i, out); }
};
template <>
struct Arg<std::string> {
    static bool read(const BindingCall& call, size_t i, std::string& out) { return call.readString(i, out); }
};

// An element of an array argument.
bool readElement(const ky::Json& value, std::string& out);
bool readElement(const ky::Json& value, double& out);
bool readElement(const ky::Json& value, int32_t& out);

template <class E>
struct Arg<std::vector<E>> {
    static bool read(const BindingCall& call, size_t i, std::vector<E>& out)
    {
        if (i >= call.argumentCount())
            return false;
        const ky::Json list = call.arguments().at(i);
        if (list.type() != ky::Json::TYPE_Array)
            return false;
        out.assign(size_t(list.size()), E());
        bool ok = true;
        for (uint64_t k = 0; k < list.size(); ++k)
            ok = readElement(list.at(k), out[size_t(k)]) && ok;
        return ok;
    }
};

template <class R>
struct Result {
    static ky::Json empty() { return ky::Json(R()); }
    static ky::Json value(const R& r) { return ky::Json(r); }
};
template <>
struct Result<std::string> {
    static ky::Json empty() { return ky::Json(""); }
    // The page receives the text up to its first NUL.
    static ky::Json value(const std::string& r) { return ky::Json(r.c_str()); }
};

template <class Tuple, size_t... I>
bool readAll(const BindingCall& call, Tuple& args, std::index_sequence<I...>)
{
    bool ok = true;
    // Every argument is read, whatever an earlier one gave.
    ((ok = Arg<std::tuple_element_t<I, Tuple>>::read(call, I, std::get<I>(args)) && ok), ...);
    return ok;
}

}  // namespace detail

template <class Method>
class EventHandler;

// Over a member function R (T::*)(A...), const or not.
template <class T, class R, class... A>
class MethodEventHandler : public IEventHandler {
public:
    template <class M>
    MethodEventHandler(T* object, M method) : object(object), method(method)
    {
    }

    void invoke(BindingCall& call) override
    {
        std::tuple<std::decay_t<A>...> args;
        const bool ok = detail::readAll(call, args, std::index_sequence_for<A...>());
        if (sizeof...(A) > 0 && !ok)
            return;
        if constexpr (std::is_void_v<R>) {
            std::apply([this](auto&... a) { std::invoke(method, object, a...); }, args);
            call.complete();
        } else {
            R result = std::apply([this](auto&... a) -> R { return std::invoke(method, object, a...); }, args);
            if (!call.wantsResult())
                return;
            call.setResult(detail::Result<std::decay_t<R>>::value(result));
        }
    }
    const void* target() const override { return object; }
    ky::Json emptyResult() const override
    {
        if constexpr (std::is_void_v<R>)
            return ky::Json();
        else
            return detail::Result<std::decay_t<R>>::empty();
    }

private:
    T* object;
    std::function<R(T*, A...)> method;
};

template <class T, class R, class... A>
class EventHandler<R (T::*)(A...)> : public MethodEventHandler<T, R, A...> {
public:
    EventHandler(T* object, R (T::*method)(A...)) : MethodEventHandler<T, R, A...>(object, method) {}
};
template <class T, class R, class... A>
class EventHandler<R (T::*)(A...) const> : public MethodEventHandler<T, R, A...> {
public:
    EventHandler(T* object, R (T::*method)(A...) const) : MethodEventHandler<T, R, A...>(object, method) {}
};

// Over a function object without arguments or result: an empty one raises
// std::bad_function_call, which the binding logs.
class FunctionEventHandler : public IEventHandler {
public:
    explicit FunctionEventHandler(std::function<void()> function) : function(std::move(function)) {}
    void invoke(BindingCall& call) override
    {
        function();
        call.complete();
    }
    const void* target() const override { return nullptr; }
    ky::Json emptyResult() const override { return ky::Json(); }

private:
    std::function<void()> function;
};

template <class T, class M>
std::unique_ptr<IEventHandler> makeEventHandler(T* object, M method)
{
    return std::make_unique<EventHandler<M>>(object, method);
}

template <class T, class M>
void bindMethod(View& view, const std::string& name, T* object, M method)
{
    bindEventHandler(view, name, makeEventHandler(object, method));
}

}  // namespace Coherent::UI
