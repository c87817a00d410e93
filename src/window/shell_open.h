#pragma once

#include <QString>
#include <optional>

namespace quillmere {

// Why the desktop's handler could not be started: its description and a code, the number the
// user is shown with it.
struct OpenFailure {
    enum class Code { HandlerFailed = 1, HandlerMissing = 2 };

    Code code;
    QString description;

    int number() const { return int(code); }
};

// The desktop's "open" action: hands a target (web address, mail link, document) to whatever
// program the desktop has for its kind.
class ShellOpener {
  public:
    virtual ~ShellOpener() = default;
    // Returns at once, without waiting for the opened program. A failure only when the desktop's
    // handler could not be started; a target nobody can open is not a failure here.
    virtual std::optional<OpenFailure> open(const QString& target) = 0;
};

// The real one. On Linux the target goes, unchanged and unencoded, as the single argument of the
// handler program (xdg-open unless another is given). Where the handler is missing, the failure
// names it and the package that brings it.
class DesktopShellOpener : public ShellOpener {
  public:
    explicit DesktopShellOpener(QString handler = QStringLiteral("xdg-open"),
                                QString package = QStringLiteral("xdg-utils"));
    std::optional<OpenFailure> open(const QString& target) override;

  private:
    QString handler_;
    QString package_;
};

}  // namespace quillmere
