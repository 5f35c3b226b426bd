/*
 * Reads a local file through the ByteSource interface with 64-bit offsets. The constructor opens
 * the file, finds its size by seeking to the end and back, and on any failure closes it and keeps
 * only an error text. read, seek, offset and size then work on the stdio handle, and each treats a
 * closed file as failed, unseekable or of no known size.
 */
#include "file_byte_source.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>

#include <vector>
#endif

namespace mossgate::audio_backend {

namespace {

// 64-bit offsets on every platform (a long is 32 bits on Windows).
bool seekTo(std::FILE *file, std::int64_t offset)
{
#ifdef _WIN32
    return _fseeki64(file, offset, SEEK_SET) == 0;
#else
    return fseeko(file, off_t(offset), SEEK_SET) == 0;
#endif
}

std::int64_t position(std::FILE *file)
{
#ifdef _WIN32
    return _ftelli64(file);
#else
    return std::int64_t(ftello(file));
#endif
}

bool seekToEnd(std::FILE *file)
{
#ifdef _WIN32
    return _fseeki64(file, 0, SEEK_END) == 0;
#else
    return fseeko(file, 0, SEEK_END) == 0;
#endif
}

std::FILE *openForReading(const std::string &path)
{
#ifdef _WIN32
    // The path is UTF-8; the C library's narrow names are in the ANSI code page.
    const int length = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    // Conversion failed; errno is set so that the constructor's strerror text has a cause.
    if (length <= 0) {
        errno = EINVAL;
        return nullptr;
    }
    std::vector<wchar_t> wide(static_cast<std::size_t>(length));
    // With -1 as the input length, `length` counts the terminating null, so `wide` ends in one.
    MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), length);
    return _wfopen(wide.data(), L"rb");
#else
    return std::fopen(path.c_str(), "rb");
#endif
}

} // namespace

FileByteSource::FileByteSource(const std::string &path)
{
    m_file = openForReading(path);
    if (!m_file) {
        m_error = path + ": " + std::strerror(errno);
        return;
    }
    const bool sized = seekToEnd(m_file);
    m_size = sized ? position(m_file) : -1;
    // The file must be back at offset 0 before the first read. On any failure the handle is
    // dropped, so isOpen() is false and size() gives nullopt.
    if (!sized || m_size < 0 || !seekTo(m_file, 0)) {
        m_error = path + ": cannot find its size: " + std::strerror(errno);
        std::fclose(m_file);
        m_file = nullptr;
        m_size = 0;
    }
}

FileByteSource::~FileByteSource()
{
    if (m_file)
        std::fclose(m_file);
}

std::int64_t FileByteSource::read(char *data, std::int64_t size)
{
    if (!m_file)
        return failed;
    if (size <= 0)
        return endOfStream;
    const std::size_t count = std::fread(data, 1, std::size_t(size), m_file);
    // A short read returns what it got. Only a zero count asks ferror to tell a failure from the
    // end of the file.
    if (count > 0)
        return std::int64_t(count);
    if (std::ferror(m_file)) {
        m_error = std::string("reading the file: ") + std::strerror(errno);
        // Clearing the flag lets a later read try again instead of seeing the old error.
        std::clearerr(m_file);
        return failed;
    }
    return endOfStream;
}

bool FileByteSource::seek(std::int64_t offset)
{
    if (!m_file || offset < 0)
        return false;
    // Past the end is allowed (reads there give the end), as for fseek.
    return seekTo(m_file, offset);
}

std::int64_t FileByteSource::offset() const
{
    // A file that never opened reports offset 0.
    return m_file ? position(m_file) : 0;
}

std::optional<std::int64_t> FileByteSource::size() const
{
    if (!m_file)
        return std::nullopt;
    return m_size;
}

} // namespace mossgate::audio_backend
