#pragma once
// Run-time classes the library is built on: its exception hierarchy, byte streams with 64-bit
// positions and a small string list. Nothing here touches the operating system beyond the
// standard library's file access, so the core units (object model, writer, parser, filters,
// crypto) can link this unit alone.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pagora {

// A set of enumeration values, as small as the enumeration (at most 32 values).
template <typename E>
class TSet {
public:
    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> values) {
        for (E v : values) Include(v);
    }
    constexpr bool Contains(E v) const { return (FBits >> static_cast<unsigned>(v)) & 1u; }
    constexpr TSet& Include(E v) {
        FBits |= 1u << static_cast<unsigned>(v);
        return *this;
    }
    constexpr TSet& Exclude(E v) {
        FBits &= ~(1u << static_cast<unsigned>(v));
        return *this;
    }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr std::uint32_t Bits() const { return FBits; }
    friend constexpr bool operator==(TSet a, TSet b) { return a.FBits == b.FBits; }

private:
    std::uint32_t FBits = 0;
};

// The library's one error root. what() is the message exactly as the library defines it.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

// A message pattern with each "%s" replaced by the next argument, in order; a "%s" beyond the
// last argument stays as it stands.
std::string Format(const char* pattern, std::initializer_list<std::string_view> args);

// An index outside a list, an array or a dictionary.
class EListError : public Exception {
public:
    explicit EListError(long long index);
};

// A stream could not deliver or accept every byte asked for.
class EReadError : public Exception {
public:
    EReadError() : Exception("Stream read error") {}
};
class EWriteError : public Exception {
public:
    EWriteError() : Exception("Stream write error") {}
    explicit EWriteError(const std::string& message) : Exception(message) {}
};

// A file could not be created or opened; the message names the file and the system's reason.
class EFCreateError : public Exception {
public:
    using Exception::Exception;
};
class EFOpenError : public Exception {
public:
    using Exception::Exception;
};

// Text that should have been a number; the message quotes the text.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

enum TSeekOrigin { soBeginning, soCurrent, soEnd };
// Raised by the library's streams for an origin of TSeekOrigin's type beyond soEnd.
inline constexpr const char* SInvalidSeekOrigin = "Invalid seek origin value: %s.";

// A byte stream. Read and Write return the number of bytes moved; ReadBuffer and WriteBuffer
// move exactly the count asked for or raise EReadError / EWriteError, so a short transfer is
// never silent.
class TStream {
public:
    virtual ~TStream() = default;
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;

    virtual std::size_t Read(void* buffer, std::size_t count) = 0;
    virtual std::size_t Write(const void* buffer, std::size_t count) = 0;
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

    std::int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(std::int64_t pos) { Seek(pos, soBeginning); }
    virtual std::int64_t Size();
    virtual void SetSize(std::int64_t newSize) = 0;

    void ReadBuffer(void* buffer, std::size_t count);
    void WriteBuffer(const void* buffer, std::size_t count);
    void WriteString(const std::string& bytes) { WriteBuffer(bytes.data(), bytes.size()); }
    // Copies count bytes from source's current position (the whole of source, from its start,
    // when count is 0) and returns the number copied.
    std::int64_t CopyFrom(TStream& source, std::int64_t count);
};

// A stream held in memory; grows as it is written.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(FData.size()); }
    void SetSize(std::int64_t newSize) override;

    void Clear();
    unsigned char* Memory() { return FData.data(); }
    const unsigned char* Memory() const { return FData.data(); }
    // The whole content as a byte string.
    std::string DataString() const { return std::string(FData.begin(), FData.end()); }
    void LoadFromStream(TStream& source);
    void LoadFromFile(const std::string& fileName);
    void SaveToStream(TStream& dest);
    void SaveToFile(const std::string& fileName);
    // Moves the bytes into a vector, leaving the stream empty. Used where a stream's data is
    // handed on without copying.
    std::vector<unsigned char> TakeData();

private:
    std::vector<unsigned char> FData;
    std::size_t FPos = 0;
};

enum TFileMode : unsigned {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmCreate = 0xFF00,
};

// A stream over a file, 64-bit positions. fmCreate creates or truncates the file.
class TFileStream : public TStream {
public:
    TFileStream(const std::string& fileName, unsigned mode);
    // An unnamed temporary file, open for reading and writing, that the system removes when it
    // is closed; nullptr when none can be made.
    static std::unique_ptr<TFileStream> CreateTemporary();
    ~TFileStream() override;
    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    void SetSize(std::int64_t newSize) override;
    // Flushes and closes the file, raising EWriteError when buffered bytes cannot be written.
    // The destructor closes silently; callers that must know the file is complete call this.
    void Close();
    const std::string& FileName() const { return FFileName; }

private:
    TFileStream() = default;
    std::string FFileName;
    std::FILE* FFile = nullptr;
};

// Saving over a file without risking it: the new content goes into a temporary file beside the
// target, which replaces the target by a rename only once it is complete, so a save that fails
// half-way (a full disk, an error of the caller) leaves the old file as it was. When an existing
// file is replaced, the new data reaches the disk before the rename, so a crash too leaves the
// old file or the whole new one; a new file is not forced to disk (there is nothing old to lose,
// and forcing tens of megabytes out costs a save more than writing them).
//
// A symbolic link is followed to the file it leads to, which is replaced while the link stays a
// link. An existing target must be a regular file that the caller may write: a folder, or a
// file the system would not let the caller open for writing or that has no write permission
// for anybody (a read-only file, which a rename would otherwise replace even for root), is
// refused before anything is written. The new file takes the old one's permission bits; a new
// target gets the usual ones (0666 less the umask). Any other kind of existing target (a device,
// a pipe) is written into directly. The temporary file is created exclusively, never through a
// link. Every error names the caller's file, never the temporary one, and carries the system's
// reason: EFCreateError "Cannot create file "<name>". <reason>" when the file cannot be made or
// put in place, EWriteError "Cannot write file "<name>". <reason>" when its data cannot be
// written.
class TFileReplacement : public TStream {
public:
    explicit TFileReplacement(const std::string& fileName);
    // Removes the temporary file unless Commit has put it in place; never raises.
    ~TFileReplacement() override;
    std::size_t Read(void* buffer, std::size_t count) override;
    // A failed write raises EWriteError at once, with the system's reason.
    std::size_t Write(const void* buffer, std::size_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    void SetSize(std::int64_t newSize) override;
    // Writes everything to disk and puts the new file in place of the old.
    void Commit();

private:
    [[noreturn]] void Fail(bool creating, int error) const;
    std::string FFileName;  // as the caller gave it, for messages
    std::string FTarget;    // the file that is replaced, links followed
    std::string FTemp;      // empty when the target is written directly
    bool FReplacing = false;  // an existing file is replaced: its data must survive a crash
    std::FILE* FFile = nullptr;
};

// An ordered list of byte strings.
class TStringList {
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    int Add(const std::string& s) {
        FItems.push_back(s);
        return Count() - 1;
    }
    const std::string& Strings(int index) const;
    void SetStrings(int index, const std::string& s);
    void Delete(int index);
    int IndexOf(const std::string& s) const;
    void Clear() { FItems.clear(); }
    const std::vector<std::string>& Items() const { return FItems; }

private:
    std::vector<std::string> FItems;
};

}  // namespace pagora
