#include "app/main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <cstdio>
#include <utility>

#include "links/status_report.h"
#include "serial/qt_serial_port.h"
#include "sockets/qt_data_socket.h"
#include "sockets/qt_listen_socket.h"
#include "status/status_words.h"
#include "window/maker.h"
#include "wire/outbound_frames.h"

namespace quillmere {

// The serial poll lets the frame of the longest burst wait to be sent while it makes the next;
// the data socket must not take that for a companion that stopped reading.
static_assert(QtDataSocket::kMaxUnsentBytes > longestFrameSize(QtSerialPort::kBufferCap));

Components Components::real() {
    Components components;
    components.serialPort = std::make_unique<QtSerialPort>();
    auto listener = std::make_unique<QtListenSocket>();
    components.connection = std::make_unique<QtDataSocket>(*listener);
    components.listener = std::move(listener);
    components.boxes = std::make_unique<DesktopMessageBoxes>();
    components.shell = std::make_unique<DesktopShellOpener>();
    components.statusLines = [](const QString& line) {
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
        std::fflush(stderr);
    };
    return components;
}

PortTexts portTexts(const MainControls& controls) {
    return {controls.tcpPortEdit.text(), controls.comNumberEdit.text(),
            controls.comSettingsEdit.text()};
}

void putPortTexts(MainControls& controls, const SavedPortTexts& texts) {
    // Each assignment runs the box's change handler before the next text is assigned.
    const std::pair<QLineEdit*, const std::optional<QString>*> boxes[] = {
        {&controls.tcpPortEdit, &texts.tcpPort},
        {&controls.comNumberEdit, &texts.comNumber},
        {&controls.comSettingsEdit, &texts.comSettings}};
    for (const auto& [box, text] : boxes) {
        if (*text) box->setText(**text);
    }
}

MainWindow::MainWindow(Components components)
    : controls_(),
      components_(std::move(components)),
      serial_(controls_, *components_.serialPort, *components_.connection),
      network_(controls_, *components_.listener, *components_.connection, *components_.serialPort,
               *components_.boxes, [] { QCoreApplication::processEvents(); }),
      lines_(controls_, components_.statusLines),
      traffic_(serial_, network_),
      files_(),
      manualLink_(*components_.shell, *components_.boxes),
      supportLink_(*components_.shell, *components_.boxes),
      view_(*this, controls_, manualLink_, supportLink_),
      status_(controls_, *view_.helpPicture, *view_.manualPicture, manualLink_, *components_.boxes),
      tray_(*this, controls_, programIcon(), components_.windowCalls) {
    // The support link's target is set at start-up.
    manualLink_.setText(QStringLiteral("Manual"));
    manualLink_.setUrl(maker::manualUrl());
    supportLink_.setText(maker::supportEmail());
    lines_.watchPeers(*components_.listener, network_);
    connect(&controls_.closeButton, &QPushButton::clicked, this, &MainWindow::askToClose);
    connect(&controls_.saveButton, &QPushButton::clicked, this,
            [this] { files_.saveSettings(portTexts(controls_)); });
    connect(&controls_.handoffTimer, &QTimer::timeout, this, &MainWindow::writeHandoffFile);
    // The periodic timers run from now to the end; the serial poll runs when bytes wait.
    for (QTimer* timer : controls_.timers()) {
        if (timer != &controls_.serialPollTimer) timer->start();
    }
}

MainWindow::~MainWindow() = default;

void MainWindow::startUp() {
    serial_.reopenPort();
    putPortTexts(controls_, files_.loadSettings());
    tray_.add();
    tray_.setListedInTaskList(true);
    supportLink_.setUrl(QStringLiteral("mailto:") + maker::supportEmail() +
                        QStringLiteral("?subject=Request Support :") + windowTitle() +
                        QStringLiteral("&body=Your Question:    "));
    show();
    network_.setLocalPortFromText();
    controls_.localAddressEdit.setText(components_.listener->localAddress());
    controls_.linkStatusLabel.setCaption(link_status::kNotStarted);
    network_.restartListeningIfIdle();
    tray_.hideWindow();
    writeHandoffFile();
}

void MainWindow::writeHandoffFile() {
    files_.writeHandoffFile(controls_.localAddressEdit.text(), controls_.tcpPortEdit.text());
}

QString MainWindow::statusReport() const {
    return quillmere::statusReport(controls_, *components_.serialPort, *components_.listener,
                                   *components_.connection, traffic_, lines_.lastError());
}

void MainWindow::askToClose() {
    const auto answer = components_.boxes->show(
        QStringLiteral("Are you sure you want to terminate the process ?"),
        QStringLiteral("Terminate the process"), MessageBoxes::Buttons::YesNo);
    if (answer != MessageBoxes::Answer::Yes) return;
    shutDown();
}

void MainWindow::shutDown() {
    if (ending_) return;
    ending_ = true;
    tray_.remove();
    QCoreApplication::processEvents();
    endProgram();
}

void MainWindow::endProgram() {
    // Stop everything that could still deliver an event, then leave the event loop; the port and
    // sockets are released as the program ends.
    for (QTimer* timer : controls_.timers()) timer->stop();
    components_.serialPort->blockSignals(true);
    components_.listener->blockSignals(true);
    components_.connection->blockSignals(true);
    QCoreApplication::exit(0);
    // Also when the request came before the event loop started (during start-up).
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    shutDown();
}

}  // namespace quillmere
