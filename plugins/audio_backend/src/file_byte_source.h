#pragma once

#include <cstdio>
#include <string>

#include "byte_source.h"

namespace mossgate::audio_backend {

// A local file as a byte source (the catalog tool's loudness scan).
class FileByteSource final : public ByteSource
{
public:
    // Opens `path` (UTF-8); isOpen() tells whether that worked, error() why not.
    explicit FileByteSource(const std::string &path);
    ~FileByteSource() override;
    FileByteSource(const FileByteSource &) = delete;
    FileByteSource &operator=(const FileByteSource &) = delete;

    bool isOpen() const { return m_file != nullptr; }
    std::int64_t read(char *data, std::int64_t size) override;
    bool seek(std::int64_t offset) override;
    std::int64_t offset() const override;
    std::optional<std::int64_t> size() const override;
    std::string error() const override { return m_error; }

private:
    std::FILE *m_file = nullptr;
    std::int64_t m_size = 0;
    std::string m_error;
};

} // namespace mossgate::audio_backend
