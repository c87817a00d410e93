#pragma once

#include <QObject>
#include <QString>
#include <functional>

namespace quillmere {

// Message boxes that never hold their caller: opening one returns at once, and the event loop goes
// on serving timers and sockets while it is up, nothing of it running inside the box. Whoever
// needs the answer is called back with it once the user has closed the box.
class MessageBoxes {
  public:
    enum class Buttons { Ok, YesNo };
    enum class Icon { None, Error };
    enum class Answer { Ok, Yes, No };
    using Answered = std::function<void(Answer)>;

    virtual ~MessageBoxes() = default;
    // Opens the box; the first button is the default. Once the user has closed it, `answered` gets
    // the answer, unless a `context` was given and is gone by then. A box still up when the boxes
    // are destroyed answers nothing.
    virtual void open(const QString& text, const QString& title, Buttons buttons, Icon icon,
                      const QObject* context, Answered answered) = 0;
    // A box that only tells: nothing waits for its answer.
    void show(const QString& text, const QString& title, Buttons buttons, Icon icon = Icon::None) {
        open(text, title, buttons, icon, nullptr, {});
    }
};

// The boxes of a program without a window: each becomes one line, "quillmere: <title>: <text>",
// and gets its default answer at once, before open returns.
class LineMessageBoxes : public MessageBoxes {
  public:
    using LineWriter = std::function<void(const QString& line)>;
    explicit LineMessageBoxes(LineWriter writeLine) : writeLine_(std::move(writeLine)) {}

    void open(const QString& text, const QString& title, Buttons buttons, Icon, const QObject*,
              Answered answered) override {
        writeLine_(QStringLiteral("quillmere: ") + title + QStringLiteral(": ") +
                   text.simplified());
        if (answered) answered(buttons == Buttons::YesNo ? Answer::Yes : Answer::Ok);
    }

  private:
    LineWriter writeLine_;
};

}  // namespace quillmere
