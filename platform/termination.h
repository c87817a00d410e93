#pragma once

#include <QObject>

namespace quillmere {

// Turns the system's requests to end the program (SIGTERM, SIGINT, SIGHUP; the desktop session
// ending) into one signal delivered on the event loop.
class TerminationRequests : public QObject {
    Q_OBJECT
public:
    explicit TerminationRequests(QObject* parent = nullptr);
    ~TerminationRequests() override;

signals:
    void requested();
};

// Where no display can be reached, switches the program to Qt's offscreen platform before the
// application object exists and says so once. Returns true when it did.
bool fallBackToOffscreenWithoutDisplay();

}  // namespace quillmere
