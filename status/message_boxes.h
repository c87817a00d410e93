#pragma once

#include <QString>
#include <functional>

namespace quillmere {

// Modal message boxes. The event loop keeps running while a box is open, so timers and sockets go
// on being served behind it.
class MessageBoxes {
  public:
    enum class Buttons { Ok, YesNo };
    enum class Icon { None, Error };
    enum class Answer { Ok, Yes, No };

    virtual ~MessageBoxes() = default;
    // Shows the box and returns the user's answer; the first button is the default.
    virtual Answer show(const QString& text, const QString& title, Buttons buttons,
                        Icon icon = Icon::None) = 0;
};

// The boxes of a program without a window: each becomes one line, "quillmere: <title>: <text>",
// and gets its default answer at once.
class LineMessageBoxes : public MessageBoxes {
  public:
    using LineWriter = std::function<void(const QString& line)>;
    explicit LineMessageBoxes(LineWriter writeLine) : writeLine_(std::move(writeLine)) {}

    Answer show(const QString& text, const QString& title, Buttons buttons,
                Icon = Icon::None) override {
        writeLine_(QStringLiteral("quillmere: ") + title + QStringLiteral(": ") +
                   text.simplified());
        return buttons == Buttons::YesNo ? Answer::Yes : Answer::Ok;
    }

  private:
    LineWriter writeLine_;
};

}  // namespace quillmere
