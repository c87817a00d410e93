#pragma once

#include <QString>

namespace quillmere {

// The desktop's "open" action: hands a target (web address, mail link, document) to whatever
// program the desktop has for its kind.
class ShellOpener {
  public:
    virtual ~ShellOpener() = default;
    // Returns at once, without waiting for the opened program. False only when the desktop's
    // handler could not be started; a target nobody can open is not a failure here.
    virtual bool open(const QString& target, QString* errorDescription, int* errorNumber) = 0;
};

// The real one. On Linux the target goes, unchanged and unencoded, as the single argument of the
// handler program (xdg-open unless another is given).
class DesktopShellOpener : public ShellOpener {
  public:
    explicit DesktopShellOpener(QString handler = QStringLiteral("xdg-open"));
    bool open(const QString& target, QString* errorDescription, int* errorNumber) override;

    // Error numbers: the handler program is missing, or it exists but did not start.
    static constexpr int kHandlerMissing = 2;
    static constexpr int kHandlerFailed = 1;

  private:
    QString handler_;
};

}  // namespace quillmere
