#pragma once
// A visitor made of lambdas, for std::visit over the message variants.

namespace protocol {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace protocol
