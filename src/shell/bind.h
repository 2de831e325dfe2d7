// Typed binding of service methods to the bridge: the page's JSON arguments are decoded into
// the handler's parameter types through nlohmann::json, and its result encoded back into the
// reply frame (types with a WriteJson, such as rows, straight as text).
//
//   Bind(bridge, "EngineService", "NewWindow", &engine, &EngineService::NewWindow);
//   Bind(bridge, "EngineService", "Ping", [](const Context& ctx, std::string s) -> Result<int> {...});
//
// A handler whose first parameter is `const Context&` receives the call's context, which ends
// when the page cancels the call. It may return Result<T>, Result<void>, a plain value or void.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/json_writer.h"
#include "shell/bridge.h"

namespace brume::shell {
namespace bind_internal {

template <class F>
struct Signature : Signature<decltype(&F::operator())> {};
template <class R, class... A>
struct Signature<R (*)(A...)> {
  using Ret = R;
  using Args = std::tuple<A...>;
};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...)> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const> : Signature<R (*)(A...)> {};

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

template <class Tuple>
struct TakesContext : std::false_type {};
template <class First, class... Rest>
struct TakesContext<std::tuple<First, Rest...>> : std::is_same<std::remove_cvref_t<First>, Context> {};

template <class Tuple>
struct DropFirst {
  using type = std::tuple<>;
};
template <class First, class... Rest>
struct DropFirst<std::tuple<First, Rest...>> {
  using type = std::tuple<Rest...>;
};

// Types with a WriteJson of their own (rows, catalogue lists) skip the document tree.
template <class V>
concept Writable = requires(JsonWriter& w, const V& v) {
  WriteJson(w, v);
};

template <class V>
struct IsWritableList : std::false_type {};
template <Writable V>
struct IsWritableList<std::vector<V>> : std::true_type {};

template <class V>
void WriteValue(std::string& out, const V& value) {
  if constexpr (Writable<V>) {
    JsonWriter w(out);
    WriteJson(w, value);
  } else if constexpr (IsWritableList<V>::value) {
    JsonWriter w(out);
    w.Open('[');
    for (size_t i = 0; i < value.size(); ++i) {
      if (i > 0) w.Comma();
      WriteJson(w, value[i]);
    }
    w.Close(']');
  } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
    JsonWriter(out).String(value);  // a large text need not be copied into a document first
  } else {
    out += Json(value).dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

// Appends the answer's JSON text to out.
template <class T>
Result<void> EncodeInto(std::string& out, T&& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (IsResult<V>::value) {
    if (!value) return Fail(value.error());
    if constexpr (std::is_void_v<typename V::value_type>) {
      out += "null";
    } else {
      WriteValue(out, *value);
    }
  } else {
    WriteValue(out, value);
  }
  return {};
}

// Decodes args[i] for each parameter; a missing argument reads as null.
template <class... P, size_t... I>
Result<std::tuple<std::remove_cvref_t<P>...>> DecodeArgs(std::string_view name, const Json& args,
                                                         std::index_sequence<I...>) {
  if (args.size() > sizeof...(P)) {
    return Failf("{}: expects {} arguments, got {}", name, sizeof...(P), args.size());
  }
  std::tuple<std::remove_cvref_t<P>...> values;
  std::string problem;
  auto decode_one = [&](auto& slot, size_t index) {
    if (!problem.empty()) return;
    const Json& arg = index < args.size() ? args[index] : Json();
    try {
      arg.get_to(slot);
    } catch (const std::exception& e) {
      problem = fmt::format("{}: argument {}: {}", name, index + 1, e.what());
    }
  };
  (decode_one(std::get<I>(values), I), ...);
  (void)decode_one;
  if (!problem.empty()) return Fail(std::move(problem));
  return values;
}

template <class Tuple>
struct Decoder;
template <class... P>
struct Decoder<std::tuple<P...>> {
  static auto Decode(std::string_view name, const Json& args) {
    return DecodeArgs<P...>(name, args, std::index_sequence_for<P...>{});
  }
};

// A function object with exactly the member function's parameters, so that Bind can read them.
template <class Obj, class M, class R, class Tuple>
struct Member;
template <class Obj, class M, class R, class... A>
struct Member<Obj, M, R, std::tuple<A...>> {
  Obj* obj;
  M fn;
  R operator()(A... args) const { return (obj->*fn)(std::forward<A>(args)...); }
};

}  // namespace bind_internal

// Binds a callable (lambda, function object or function pointer).
template <class F>
void Bind(Bridge& bridge, std::string_view service, std::string_view method, F fn) {
  using Sig = bind_internal::Signature<std::decay_t<F>>;
  using Args = typename Sig::Args;
  constexpr bool kTakesContext = bind_internal::TakesContext<Args>::value;
  using Params = std::conditional_t<kTakesContext, typename bind_internal::DropFirst<Args>::type, Args>;
  std::string name = fmt::format("{}.{}", service, method);
  bridge.RegisterText(
      service, method,
      [fn = std::move(fn), name](const Context& ctx, const Json& args, std::string& out) -> Result<void> {
        auto decoded = bind_internal::Decoder<Params>::Decode(name, args);
        if (!decoded) return Fail(decoded.error());
        auto call = [&](auto&&... values) -> decltype(auto) {
          if constexpr (kTakesContext) {
            return fn(ctx, std::move(values)...);
          } else {
            return fn(std::move(values)...);
          }
        };
        using Ret = typename Sig::Ret;
        if constexpr (std::is_void_v<Ret>) {
          std::apply(call, std::move(*decoded));
          out += "null";
          return {};
        } else {
          return bind_internal::EncodeInto(out, std::apply(call, std::move(*decoded)));
        }
      });
}

// Binds a member function of a service object that outlives the bridge.
template <class Obj, class M>
requires std::is_member_function_pointer_v<M>
void Bind(Bridge& bridge, std::string_view service, std::string_view method, Obj* obj, M fn) {
  using Sig = bind_internal::Signature<M>;
  Bind(bridge, service, method, bind_internal::Member<Obj, M, typename Sig::Ret, typename Sig::Args>{obj, fn});
}

}  // namespace brume::shell
