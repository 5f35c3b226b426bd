#pragma once

#include <memory>

#include <QProcess>
#include <QString>

namespace mossgate::test {

// The catalog Worker running on Cloudflare's local runtime, serving a catalog
// folder from its local R2 bucket (deploy/cloudflare/serve-local), for as
// long as this object lives.
class LocalWorker
{
public:
    LocalWorker() = default;
    ~LocalWorker();
    LocalWorker(const LocalWorker &) = delete;
    LocalWorker &operator=(const LocalWorker &) = delete;

    // Whether the local runtime can run here at all (Node.js is installed).
    static bool available();

    // Starts serving `catalogFolder` on a free loopback port and waits until
    // it listens. On failure returns false and sets `error`.
    bool start(const QString &catalogFolder, QString *error);

    // "http://127.0.0.1:PORT", without a trailing "/".
    QString baseAddress() const { return m_baseAddress; }

private:
    std::unique_ptr<QProcess> m_process;
    QString m_baseAddress;
};

} // namespace mossgate::test
