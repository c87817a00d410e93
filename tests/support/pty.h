#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <chrono>

namespace quillmere::test {

// A pseudo-terminal pair standing in for a serial line. The program under test opens the slave
// device (devicePath()); the test plays the far end through the master. The slave is put in raw
// mode so that every byte value passes unchanged in both directions.
class Pty {
  public:
    // Opens the pair; check isOpen(). A blocking master suits writer threads pushing bulk data.
    explicit Pty(bool nonBlockingMaster = true);
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool isOpen() const { return master_ >= 0; }
    int masterFd() const { return master_; }
    // The slave device, e.g. /dev/pts/5.
    QString devicePath() const { return path_; }

    // Writes all bytes to the master end (waits while the line is full). False on an error.
    bool write(QByteArrayView bytes);
    // Reads from the master end until `count` bytes arrived or `timeout` passed; returns what
    // arrived (possibly fewer).
    QByteArray read(qsizetype count, std::chrono::milliseconds timeout);
    // Bytes written to the master that no reader of the slave device has taken yet.
    int waitingAtSlave() const;
    // Closes the master end: the slave side sees a hang-up and the device is gone. Its number stays
    // taken until this object ends.
    void closeMaster();
    // Closes the slave descriptor this fixture keeps (it holds the line up until someone opens it).
    void closeSlave();
    // Hangs up the line for everyone who has the slave device open, as a device does that fails;
    // the line itself stays, and opening it again works. Needs CAP_SYS_ADMIN: false when refused.
    bool hangUp() const;

    // Creates <prefix>/dosdevices/com<number> as a symlink to the slave device (making the folder;
    // replacing an existing entry). False on failure.
    bool linkAsCom(const QString& prefix, int number) const;

  private:
    int master_ = -1;
    int slave_ = -1;
    int numberKeeper_ = -1;  // the slave descriptor, kept after closeMaster()
    QString path_;
};

}  // namespace quillmere::test
