// Overloaded: one visitor made of several lambdas, for std::visit over a
// variant of error kinds.
//
// Thread-safety: a plain type.
#pragma once

namespace tavilund {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace tavilund
