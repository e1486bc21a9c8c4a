/*
 * Moves bytes between memory, files and other streams, and adds a small pattern formatter and a
 * bounds-checked string list. The shared stream helpers are built on the Read, Write and Seek of
 * the concrete stream, where a short count is a plain result, and ReadBuffer and WriteBuffer turn
 * it into an exception. File streams report a failed close through Close, since their destructor
 * cannot. A replacement file collects its data under a temporary name beside the target, and
 * Commit must run last to give it the real name; destroyed without that, it leaves an existing
 * target as it was.
 */
#include <pagora/PgrClasses.h>
#include "platform/PgrEnumValues.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace pagora {

// Each "%s" takes the next argument in turn. When the arguments run out the rest of the pattern is
// copied as it stands, so "%s of %s" with the one argument "3" gives "3 of %s"; surplus arguments
// are dropped. Inserted text is not scanned again, so an argument may itself contain "%s".
std::string Format(const char* pattern, std::initializer_list<std::string_view> args) {
    std::string out;
    auto next = args.begin();
    for (const char* p = pattern; *p; ++p) {
        if (p[0] == '%' && p[1] == 's' && next != args.end()) {
            out += *next++;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

EListError::EListError(long long index)
    : Exception("List index out of bounds (" + std::to_string(index) + ")") {}

// Measured by seeking to the end and back, so the caller's position is unchanged on a normal
// return. CopyFrom and LoadFromStream rely on that: they rewind first and read straight after.
std::int64_t TStream::Size() {
    const std::int64_t pos = Seek(0, soCurrent);
    const std::int64_t end = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return end;
}

void TStream::ReadBuffer(void* buffer, std::size_t count) {
    // A count of 0 returns before Read is called, so the pointer of an empty buffer, which may be
    // null, is not used. On a short read the bytes already taken stay consumed.
    if (count != 0 && Read(buffer, count) != count) throw EReadError();
}

void TStream::WriteBuffer(const void* buffer, std::size_t count) {
    if (count != 0 && Write(buffer, count) != count) throw EWriteError();
}

// A count of 0 means the whole source from its start; any other count copies from the current
// position. The data goes through a buffer of at most 65536 bytes: 150000 bytes move as 65536,
// 65536 and 18928. If the source ends early ReadBuffer throws, and the blocks written before that
// remain in this stream.
std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    if (count < 0) throw EReadError();
    std::vector<unsigned char> buf(static_cast<std::size_t>(std::min<std::int64_t>(count, 1 << 16)));
    std::int64_t left = count;
    while (left > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(buf.size())));
        source.ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        left -= static_cast<std::int64_t>(n);
    }
    return count;
}

// ---- TMemoryStream ----

std::size_t TMemoryStream::Read(void* buffer, std::size_t count) {
    // The position may lie past the end, where the subtraction below would wrap round to a huge
    // count.
    if (FPos >= FData.size()) return 0;
    const std::size_t n = std::min(count, FData.size() - FPos);
    std::memcpy(buffer, FData.data() + FPos, n);
    FPos += n;
    return n;
}

std::size_t TMemoryStream::Write(const void* buffer, std::size_t count) {
    // Writing nothing must not grow the data, even when the position is past the end.
    if (count == 0) return 0;
    const std::size_t end = FPos + count;
    // An unsigned sum that wrapped round would pass the size test below and let the copy run
    // outside the buffer.
    if (end < FPos) throw EWriteError();
    if (end > FData.size()) {
        // Capacity at least doubles, so a long run of small writes does not copy the data each
        // time. With a capacity of 100, an end of 101 reserves 200 and an end of 300 reserves 300.
        if (end > FData.capacity()) FData.reserve(std::max(end, FData.capacity() * 2));
        FData.resize(end);
    }
    std::memcpy(FData.data() + FPos, buffer, count);
    FPos = end;
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    detail::CheckEnumValue(origin, soEnd, SInvalidSeekOrigin);
    std::int64_t base = 0;
    if (origin == soCurrent) base = static_cast<std::int64_t>(FPos);
    if (origin == soEnd) base = static_cast<std::int64_t>(FData.size());
    const std::int64_t target = base + offset;
    // A memory stream may be positioned past its end (a later write fills the gap with zeros),
    // but never before its start.
    FPos = target < 0 ? 0 : static_cast<std::size_t>(target);
    return static_cast<std::int64_t>(FPos);
}

void TMemoryStream::SetSize(std::int64_t newSize) {
    // A negative size counts as 0. After a cut the position moves back to the new end; growing
    // adds zeros and leaves the position alone.
    if (newSize < 0) newSize = 0;
    FData.resize(static_cast<std::size_t>(newSize));
    if (FPos > FData.size()) FPos = FData.size();
}

void TMemoryStream::Clear() {
    FData.clear();
    FData.shrink_to_fit();
    FPos = 0;
}

// Replaces the content with the whole of the source, wherever the source stood, and leaves the
// position at 0. The old content is gone before the read starts, so a failed read does not bring
// it back.
void TMemoryStream::LoadFromStream(TStream& source) {
    source.SetPosition(0);
    const std::int64_t size = source.Size();
    SetSize(size);
    FPos = 0;
    if (size > 0) source.ReadBuffer(FData.data(), FData.size());
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    TFileStream f(fileName, fmOpenRead);
    LoadFromStream(f);
}

void TMemoryStream::SaveToStream(TStream& dest) {
    dest.WriteBuffer(FData.data(), FData.size());
}

void TMemoryStream::SaveToFile(const std::string& fileName) {
    TFileStream f(fileName, fmCreate);
    SaveToStream(f);
    // Closed explicitly because buffered data may fail to reach the disk only now, and the
    // destructor would drop that error.
    f.Close();
}

// Hands the buffer over by swapping it with an empty one, so no bytes are copied and the stream
// can be used again from position 0.
std::vector<unsigned char> TMemoryStream::TakeData() {
    std::vector<unsigned char> out;
    out.swap(FData);
    FPos = 0;
    return out;
}

// ---- TFileStream ----

namespace {

// Moves within an open file (a null file stays at 0); the position after the move.
std::int64_t SeekFile(std::FILE* file, std::int64_t offset, TSeekOrigin origin) {
    detail::CheckEnumValue(origin, soEnd, SInvalidSeekOrigin);
    if (!file) return 0;
    const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
    // Asking for the current position moves nothing, so ftello answers alone.
    if (!(origin == soCurrent && offset == 0)) {
        if (fseeko(file, static_cast<off_t>(offset), whence) != 0) throw EReadError();
    }
    return static_cast<std::int64_t>(ftello(file));
}

}  // namespace

TFileStream::TFileStream(const std::string& fileName, unsigned mode) : FFileName(fileName) {
    const char* how = "rb";
    // fmCreate is compared as a whole value and empties an existing file. For other modes the low
    // two bits choose the access, and both "rb" and "r+b" need the file to exist.
    if (mode == fmCreate)
        how = "w+b";
    else if ((mode & 3) == fmOpenWrite || (mode & 3) == fmOpenReadWrite)
        how = "r+b";
    FFile = std::fopen(fileName.c_str(), how);
    if (!FFile) {
        // Taken at once, since building the message may change errno.
        const std::string reason = std::strerror(errno);
        if (mode == fmCreate)
            throw EFCreateError("Cannot create file \"" + fileName + "\". " + reason);
        throw EFOpenError("Cannot open file \"" + fileName + "\". " + reason);
    }
}

// The system deletes a tmpfile when it is closed, so there is no name to clean up. Failure is
// reported as null, not as an exception.
std::unique_ptr<TFileStream> TFileStream::CreateTemporary() {
    std::FILE* file = std::tmpfile();
    if (!file) return nullptr;
    std::unique_ptr<TFileStream> stream(new TFileStream());
    stream->FFile = file;
    return stream;
}

TFileStream::~TFileStream() {
    if (FFile) std::fclose(FFile);
}

std::size_t TFileStream::Read(void* buffer, std::size_t count) {
    if (!FFile) return 0;
    return std::fread(buffer, 1, count, FFile);
}

std::size_t TFileStream::Write(const void* buffer, std::size_t count) {
    if (!FFile) return 0;
    return std::fwrite(buffer, 1, count, FFile);
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) { return SeekFile(FFile, offset, origin); }

void TFileStream::SetSize(std::int64_t newSize) {
    if (!FFile) throw EWriteError();
    // Buffered bytes must reach the file before it is cut, or a later flush would write them
    // beyond the new end.
    std::fflush(FFile);
    if (ftruncate(fileno(FFile), static_cast<off_t>(newSize)) != 0) throw EWriteError();
    if (Position() > newSize) Seek(newSize, soBeginning);
}

void TFileStream::Close() {
    if (!FFile) return;
    std::FILE* f = FFile;
    // Cleared before anything can throw, so the destructor does not close the file a second time.
    // The flush and the close have separate results so that the file is closed even when the flush
    // fails.
    FFile = nullptr;
    const bool flushed = std::fflush(f) == 0;
    const bool closed = std::fclose(f) == 0;
    if (!flushed || !closed) throw EWriteError();
}

// ---- TFileReplacement ----

namespace {

// The file a chain of symbolic links leads to; the path itself when it is no link. A loop, or a
// chain longer than the system would follow, ends where the walk stops and fails later.
std::string FollowLinks(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        // Some file systems report a size of 0 for a link, hence the fallback of 4096. readlink
        // adds no terminator, so the string is cut to the count it returns.
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096), '\0');
        const ssize_t n = readlink(path.c_str(), link.data(), link.size());
        if (n <= 0) break;
        link.resize(static_cast<std::size_t>(n));
        if (link[0] == '/') {
            path = link;
        } else {
            // A relative link is resolved from the folder that holds it: "/a/b" pointing to "c/d"
            // leads to "/a/c/d".
            const std::size_t slash = path.rfind('/');
            path = slash == std::string::npos ? link : path.substr(0, slash + 1) + link;
        }
    }
    return path;
}

}  // namespace

// Each failure here must clean up by itself, because the destructor does not run for an object
// whose constructor throws.
TFileReplacement::TFileReplacement(const std::string& fileName) : FFileName(fileName), FTarget(FollowLinks(fileName)) {
    struct stat st {};
    const bool exists = stat(FTarget.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) Fail(true, EISDIR);
    // A rename needs write permission on the folder, not on the old file, so a read-only file
    // would be replaced without this test. The mode bits are checked as well because the superuser
    // passes faccessat without them.
    if (exists && S_ISREG(st.st_mode) &&
        ((st.st_mode & 0222) == 0 || faccessat(AT_FDCWD, FTarget.c_str(), W_OK, AT_EACCESS) != 0))
        Fail(true, EACCES);
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a pipe cannot be replaced by a rename, nor need it be.
        FFile = std::fopen(FTarget.c_str(), "wb");
        if (!FFile) Fail(true, errno);
        return;
    }

    const std::size_t slash = FTarget.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : FTarget.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? FTarget : FTarget.substr(slash + 1);
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 1000; ++attempt) {
        // The temporary file sits in the target's folder because rename cannot cross file systems.
        // For "/d/x.emf" and process 12 the first name is "/d/.x.emf.12-0.tmp".
        FTemp = folder + "." + base + "." + std::to_string(getpid()) + "-" + std::to_string(attempt) + ".tmp";
        // O_EXCL refuses a name that is already there, and the loop then tries the next number.
        // Other errors would repeat, so they end the loop.
        fd = open(FTemp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        const int error = errno;
        FTemp.clear();
        Fail(true, error);
    }
    FReplacing = exists;
    // A new file gets its mode from the umask; copying the old permission bits keeps them across
    // the replacement.
    if (exists && fchmod(fd, st.st_mode & 0777) != 0) {
        const int error = errno;
        close(fd);
        unlink(FTemp.c_str());
        FTemp.clear();
        Fail(true, error);
    }
    FFile = fdopen(fd, "w+b");
    if (!FFile) {
        const int error = errno;
        close(fd);
        unlink(FTemp.c_str());
        FTemp.clear();
        Fail(true, error);
    }
}

TFileReplacement::~TFileReplacement() {
    if (FFile) std::fclose(FFile);
    // FTemp is still set here when Commit did not run or failed, and the unfinished file is
    // removed.
    if (!FTemp.empty()) unlink(FTemp.c_str());
}

// Does not return: callers rely on the throw to stop them. The error number is passed in because
// errno may have changed since the failure.
void TFileReplacement::Fail(bool creating, int error) const {
    const std::string reason = std::strerror(error);
    if (creating) throw EFCreateError("Cannot create file \"" + FFileName + "\". " + reason);
    throw EWriteError("Cannot write file \"" + FFileName + "\". " + reason);
}

// Write-only: a reader sees an immediate end of data.
std::size_t TFileReplacement::Read(void*, std::size_t) { return 0; }

std::size_t TFileReplacement::Write(const void* buffer, std::size_t count) {
    if (!FFile) Fail(false, EBADF);
    const std::size_t n = std::fwrite(buffer, 1, count, FFile);
    // Throws on a short count itself, so the message carries the file name and the system's
    // reason.
    if (n != count) Fail(false, errno);
    return n;
}

std::int64_t TFileReplacement::Seek(std::int64_t offset, TSeekOrigin origin) { return SeekFile(FFile, offset, origin); }

void TFileReplacement::SetSize(std::int64_t newSize) {
    if (!FFile) Fail(false, EBADF);
    if (std::fflush(FFile) != 0 || ftruncate(fileno(FFile), static_cast<off_t>(newSize)) != 0) Fail(false, errno);
    if (Position() > newSize) Seek(newSize, soBeginning);
}

void TFileReplacement::Commit() {
    if (!FFile) Fail(false, EBADF);
    std::FILE* f = FFile;
    // From here on a further Write or Commit fails with EBADF, whatever the outcome below.
    FFile = nullptr;
    // In place of an old file the data reaches the disk before the name moves, so a crash leaves
    // the old file or the whole new one. The reason is taken before any clean-up call can
    // overwrite errno.
    int error = 0;
    if (std::fflush(f) != 0 || (FReplacing && fsync(fileno(f)) != 0)) error = errno;
    if (std::fclose(f) != 0 && error == 0) error = errno;
    if (error != 0) Fail(false, error);
    // A device or pipe was written directly and has nothing to rename.
    if (FTemp.empty()) return;
    if (std::rename(FTemp.c_str(), FTarget.c_str()) != 0) Fail(true, errno);
    // Cleared after the rename succeeds, so the destructor has no file to delete; after a failed
    // rename it still removes the temporary one.
    FTemp.clear();
}

// ---- TStringList ----

const std::string& TStringList::Strings(int index) const {
    if (index < 0 || index >= Count()) throw EListError(index);
    return FItems[static_cast<std::size_t>(index)];
}

void TStringList::SetStrings(int index, const std::string& s) {
    if (index < 0 || index >= Count()) throw EListError(index);
    FItems[static_cast<std::size_t>(index)] = s;
}

void TStringList::Delete(int index) {
    if (index < 0 || index >= Count()) throw EListError(index);
    FItems.erase(FItems.begin() + index);
}

// Compares whole strings exactly, case included. Among duplicates the first index is returned, and
// -1 when there is no match.
int TStringList::IndexOf(const std::string& s) const {
    const auto it = std::find(FItems.begin(), FItems.end(), s);
    return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

}  // namespace pagora
