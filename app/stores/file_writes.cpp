#include "file_writes.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velto {

QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

bool writeWhole(int fd, const QByteArray& bytes, QString& reason) {
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            reason = systemError();
            return false;
        }
        done += n;
    }
    // What the disk holds, not what the writes said.
    struct stat written {};
    if (::fstat(fd, &written) != 0) {
        reason = systemError();
        return false;
    }
    if (written.st_size != bytes.size()) {
        errno = EIO;
        reason = systemError();
        return false;
    }
    return true;
}

bool syncFolder(const QByteArray& file, QString& reason) {
    const QByteArray folder = QFile::encodeName(QFileInfo(QFile::decodeName(file)).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        reason = systemError();
        if (fd >= 0) ::close(fd);
        return false;
    }
    ::close(fd);
    return true;
}

}  // namespace velto
