#pragma once
// Checks of enumeration values that callers pass in. The public enumerations have no fixed
// underlying type, so a program can pass a value of the type beyond its named ones
// (static_cast<TPgrPageMode>(6)); a setter that stored it would later index a table of names
// or sizes past its end. The setters call these before they change anything.

#include <pagora/PgrClasses.h>

#include <cstdint>
#include <string>
#include <type_traits>

namespace pagora::detail {

// Raises Exception with message (a pattern whose "%s" becomes the value) unless value is one of
// the values from the enumeration's first up to last, its last named value.
template <typename E>
void CheckEnumValue(E value, E last, const char* message) {
    using U = std::underlying_type_t<E>;
    // Compared as unsigned, so a negative value counts as one past every named value.
    const auto n = static_cast<std::make_unsigned_t<U>>(static_cast<U>(value));
    if (n > static_cast<std::make_unsigned_t<U>>(static_cast<U>(last)))
        throw Exception(Format(message, {std::to_string(static_cast<long long>(static_cast<std::make_signed_t<U>>(value)))}));
}

// The same for a set: every member must be a named value of the enumeration; the message names
// the first member that is not.
template <typename E>
void CheckEnumSet(TSet<E> value, E last, const char* message) {
    const std::uint32_t stray = value.Bits() & ~((std::uint32_t{2} << static_cast<unsigned>(last)) - 1);
    if (stray == 0) return;
    unsigned first = 0;
    while (!((stray >> first) & 1u)) ++first;
    throw Exception(Format(message, {std::to_string(first)}));
}

}  // namespace pagora::detail
