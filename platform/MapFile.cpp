#include "platform/MapFile.h"

#include "core/error.h"

#include <algorithm>
#include <memory>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace virelo {

namespace {

#ifdef _WIN32
// The program's paths are UTF-8; Windows opens files by UTF-16 names.
std::wstring WidePath(const std::string& path)
{
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(n, 0)), L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(), n);
    return wide;
}

class FileSource : public ByteSource {
public:
    FileSource(HANDLE file, std::uint64_t size) : file_(file), size_(size) {}
    ~FileSource() override { ::CloseHandle(file_); }
    std::uint64_t Size() const override { return size_; }
    std::size_t ReadAt(std::uint64_t offset, char* dst, std::size_t n) override
    {
        std::size_t done = 0;
        while (done < n) {
            OVERLAPPED at{};
            const std::uint64_t position = offset + done;
            at.Offset = static_cast<DWORD>(position);
            at.OffsetHigh = static_cast<DWORD>(position >> 32);
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n - done, 1u << 30));
            DWORD got = 0;
            if (!::ReadFile(file_, dst + done, chunk, &got, &at) || got == 0) break;
            done += got;
        }
        return done;
    }

private:
    HANDLE file_;
    std::uint64_t size_;
};

// Windows counts file times in 100 ns steps since 1601.
std::int64_t Nanoseconds(LARGE_INTEGER time) { return static_cast<std::int64_t>(time.QuadPart) * 100; }

// Opens a regular file for reading, shared with writers (the map drawer
// replaces its file while the window reads the old one); a folder, a device
// or a pipe is refused.
HANDLE OpenForReading(const std::string& path)
{
    const HANDLE file = ::CreateFileW(WidePath(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return file;
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        ::CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

bool StampOfHandle(HANDLE file, FileStamp& s)
{
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO times{};
    if (!::GetFileInformationByHandle(file, &info) ||
        !::GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return false;
    s.device = info.dwVolumeSerialNumber;
    s.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    s.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    s.modifiedNs = Nanoseconds(times.LastWriteTime);
    s.changedNs = Nanoseconds(times.ChangeTime);
    return true;
}

std::unique_ptr<ByteSource> OpenRegularFile(const std::string& path, FileStamp* stamp)
{
    if (path.empty()) return nullptr;
    const HANDLE file = OpenForReading(path);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    FileStamp s;
    if (!StampOfHandle(file, s)) {
        ::CloseHandle(file);
        return nullptr;
    }
    if (stamp) *stamp = s;
    return std::make_unique<FileSource>(file, s.size);
}

}  // namespace

bool StampOf(const std::string& path, FileStamp& stamp)
{
    const HANDLE file = OpenForReading(path);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool ok = StampOfHandle(file, stamp);
    ::CloseHandle(file);
    return ok;
}
#else

class FileSource : public ByteSource {
public:
    FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    ~FileSource() override { ::close(fd_); }
    std::uint64_t Size() const override { return size_; }
    std::size_t ReadAt(std::uint64_t offset, char* dst, std::size_t n) override
    {
        std::size_t done = 0;
        while (done < n) {
            const ssize_t got = ::pread(fd_, dst + done, n - done, static_cast<off_t>(offset + done));
            if (got <= 0) break;
            done += static_cast<std::size_t>(got);
        }
        return done;
    }

private:
    int fd_;
    std::uint64_t size_;
};

FileStamp StampFromStat(const struct stat& st)
{
    FileStamp s;
    s.device = static_cast<std::uint64_t>(st.st_dev);
    s.inode = static_cast<std::uint64_t>(st.st_ino);
    s.size = static_cast<std::uint64_t>(st.st_size);
    s.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.changedNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return s;
}

std::unique_ptr<ByteSource> OpenRegularFile(const std::string& path, FileStamp* stamp)
{
    if (path.empty()) return nullptr;
    // O_NONBLOCK so that a pipe put where the map was cannot hang the window.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    if (stamp) *stamp = StampFromStat(st);
    return std::make_unique<FileSource>(fd, static_cast<std::uint64_t>(st.st_size));
}

}  // namespace

bool StampOf(const std::string& path, FileStamp& stamp)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    stamp = StampFromStat(st);
    return true;
}
#endif

Picture LoadBitmapFile(const std::string& path, int clipWidth, int clipHeight, FileStamp* stamp)
{
    const auto source = OpenRegularFile(path, stamp);
    if (!source) throw Error(ErrorKind::File, "Cannot open file " + path);
    return DecodeBitmap(*source, clipWidth, clipHeight);
}

}  // namespace virelo
