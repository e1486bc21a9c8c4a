#pragma once

// Multi-byte integers in byte buffers, in either order: little-endian for the Windows formats
// (EMF, WMF, BMP and DIB headers, MD5 words), big-endian for TrueType tables.
//
// The loads read exactly the bytes they name and check nothing: each caller keeps the bounds
// check it needs beside its own data. The file lives with the platform stand-ins because they
// read these formats too (BMP files, font tables) and must include nothing above their own
// folder; the core and every other part may include it from here.

#include <concepts>
#include <cstddef>
#include <cstdint>

namespace pagora {

// A pointer to bytes: char, signed or unsigned char (std::uint8_t), or std::byte.
template <class T>
concept PgrByte = sizeof(T) == 1 && (std::integral<T> || std::same_as<T, std::byte>);

namespace detail {
template <PgrByte T>
constexpr std::uint32_t ByteAt(const T* p, std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(p[i]));
}
}  // namespace detail

// ---- little-endian ----

template <PgrByte T>
constexpr std::uint16_t Le16(const T* p) {
    return static_cast<std::uint16_t>(detail::ByteAt(p, 0) | (detail::ByteAt(p, 1) << 8));
}

template <PgrByte T>
constexpr std::uint32_t Le32(const T* p) {
    return detail::ByteAt(p, 0) | (detail::ByteAt(p, 1) << 8) | (detail::ByteAt(p, 2) << 16) |
           (detail::ByteAt(p, 3) << 24);
}

template <PgrByte T>
constexpr void PutLe16(T* p, std::uint16_t v) {
    p[0] = static_cast<T>(v & 0xFF);
    p[1] = static_cast<T>(v >> 8);
}

template <PgrByte T>
constexpr void PutLe32(T* p, std::uint32_t v) {
    p[0] = static_cast<T>(v & 0xFF);
    p[1] = static_cast<T>((v >> 8) & 0xFF);
    p[2] = static_cast<T>((v >> 16) & 0xFF);
    p[3] = static_cast<T>(v >> 24);
}

// Appends to a vector or string of bytes in one step: records are built a field at a time, and
// growing a buffer a byte at a time costs more than the fields. The buffer grows first and the
// value is stored in place (GCC 12 at -O3 takes a range insertion of a small local array for an
// overflow).
template <class Bytes>
void AppendLe16(Bytes& out, std::uint16_t v) {
    const std::size_t at = out.size();
    out.resize(at + 2);
    PutLe16(out.data() + at, v);
}

template <class Bytes>
void AppendLe32(Bytes& out, std::uint32_t v) {
    const std::size_t at = out.size();
    out.resize(at + 4);
    PutLe32(out.data() + at, v);
}

// ---- big-endian ----

template <PgrByte T>
constexpr std::uint16_t Be16(const T* p) {
    return static_cast<std::uint16_t>((detail::ByteAt(p, 0) << 8) | detail::ByteAt(p, 1));
}

template <PgrByte T>
constexpr std::uint32_t Be32(const T* p) {
    return (detail::ByteAt(p, 0) << 24) | (detail::ByteAt(p, 1) << 16) | (detail::ByteAt(p, 2) << 8) |
           detail::ByteAt(p, 3);
}

template <PgrByte T>
constexpr void PutBe16(T* p, std::uint16_t v) {
    p[0] = static_cast<T>(v >> 8);
    p[1] = static_cast<T>(v & 0xFF);
}

template <PgrByte T>
constexpr void PutBe32(T* p, std::uint32_t v) {
    p[0] = static_cast<T>(v >> 24);
    p[1] = static_cast<T>((v >> 16) & 0xFF);
    p[2] = static_cast<T>((v >> 8) & 0xFF);
    p[3] = static_cast<T>(v & 0xFF);
}

template <class Bytes>
void AppendBe16(Bytes& out, std::uint16_t v) {
    const std::size_t at = out.size();
    out.resize(at + 2);
    PutBe16(out.data() + at, v);
}

template <class Bytes>
void AppendBe32(Bytes& out, std::uint32_t v) {
    const std::size_t at = out.size();
    out.resize(at + 4);
    PutBe32(out.data() + at, v);
}

}  // namespace pagora
