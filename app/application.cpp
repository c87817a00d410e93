#include "app/application.h"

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
    components.COMM = std::make_unique<QtSerialPort>();
    auto listener = std::make_unique<QtListenSocket>();
    components.TCPIPLISTEN = std::make_unique<QtDataSocket>(*listener);
    components.TCPIP = std::move(listener);
    components.boxes = std::make_unique<DesktopMessageBoxes>();
    components.shell = std::make_unique<DesktopShellOpener>();
    components.statusLines = [](const QString& line) {
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
        std::fflush(stderr);
    };
    return components;
}

PortTexts portTexts(const MainControls& controls) {
    return {controls.INP_IP_PORT.text(), controls.INP_COMM_NO.text(), controls.INP_COMM_CFG.text()};
}

void putPortTexts(MainControls& controls, const SavedPortTexts& texts) {
    // Each assignment runs the box's change handler before the next text is assigned.
    const std::pair<QLineEdit*, const std::optional<QString>*> boxes[] = {
        {&controls.INP_IP_PORT, &texts.tcpPort},
        {&controls.INP_COMM_NO, &texts.comNumber},
        {&controls.INP_COMM_CFG, &texts.comSettings}};
    for (const auto& [box, text] : boxes) {
        if (*text) box->setText(**text);
    }
}

F_MAIN::F_MAIN(Components components)
    : controls_(),
      components_(std::move(components)),
      serial_(controls_, *components_.COMM, *components_.TCPIPLISTEN),
      network_(controls_, *components_.TCPIP, *components_.TCPIPLISTEN, *components_.COMM,
               *components_.boxes, [] { QCoreApplication::processEvents(); }),
      lines_(controls_, components_.statusLines),
      traffic_(serial_, network_),
      files_(),
      LNK_MANUAL(*components_.shell, *components_.boxes),
      URL_SUPPORT(*components_.shell, *components_.boxes),
      view_(*this, controls_, LNK_MANUAL, URL_SUPPORT),
      status_(controls_, *view_.B_HLP, *view_.PIC_MANUAL, LNK_MANUAL, *components_.boxes),
      tray_(*this, controls_, programIcon(), components_.windowCalls) {
    // The two links as the window's design stores them.
    LNK_MANUAL.ReadProperties(PropertyBag({{QStringLiteral("text"), QStringLiteral("Manual")},
                                           {QStringLiteral("url"), maker::manualUrl()}}));
    URL_SUPPORT.ReadProperties(PropertyBag({{QStringLiteral("text"), maker::supportEmail()}}));
    lines_.watchPeers(*components_.TCPIP, network_);
    connect(&controls_.Command1, &QPushButton::clicked, this, &F_MAIN::Command1_Click);
    connect(&controls_.B_SAVE_CFG, &QPushButton::clicked, this,
            [this] { files_.SAVE_CFG(portTexts(controls_)); });
    connect(&controls_.TIM_CFG_PLUGIN, &QTimer::timeout, this, &F_MAIN::writeHandoffFile);
    // The periodic timers run from now to the end; the serial poll runs when bytes wait.
    for (QTimer* timer : controls_.timers()) {
        if (timer != &controls_.TIM_COMM) timer->start();
    }
}

F_MAIN::~F_MAIN() = default;

void F_MAIN::Form_Load() {
    serial_.APPLY_COMM();
    putPortTexts(controls_, files_.LOAD_CFG());
    tray_.add();
    tray_.setListedInTaskList(true);
    URL_SUPPORT.setURL(QStringLiteral("mailto:") + maker::supportEmail() +
                       QStringLiteral("?subject=Request Support :") + windowTitle() +
                       QStringLiteral("&body=Your Question:    "));
    show();
    network_.setLocalPortFromText();
    controls_.INP_IP_TCP.setText(components_.TCPIP->LocalIP());
    controls_.AFF_TCP_STATUS.setCaption(link_status::kNotStarted);
    network_.NET_WATCHDOG();
    tray_.hideWindow();
    writeHandoffFile();
}

void F_MAIN::writeHandoffFile() {
    files_.WRITE_PLUGIN_CFG(controls_.INP_IP_TCP.text(), controls_.INP_IP_PORT.text());
}

QString F_MAIN::statusReport() const {
    return quillmere::statusReport(controls_, *components_.COMM, *components_.TCPIP,
                                   *components_.TCPIPLISTEN, traffic_, lines_.lastError());
}

void F_MAIN::Command1_Click() {
    const auto answer = components_.boxes->show(
        QStringLiteral("Are you sure you want to terminate the process ?"),
        QStringLiteral("Terminate the process"), MessageBoxes::Buttons::YesNo);
    if (answer != MessageBoxes::Answer::Yes) return;
    int cancel = 1;
    Form_Unload(cancel);
}

void F_MAIN::Form_Unload(int& /*cancel*/) {
    if (ending_) return;
    ending_ = true;
    tray_.remove();
    QCoreApplication::processEvents();
    CLOSE_CAPTURE();
}

void F_MAIN::CLOSE_CAPTURE() {
    // Stop everything that could still deliver an event, then leave the event loop; the port and
    // sockets are released as the program ends.
    for (QTimer* timer : controls_.timers()) timer->stop();
    components_.COMM->blockSignals(true);
    components_.TCPIP->blockSignals(true);
    components_.TCPIPLISTEN->blockSignals(true);
    QCoreApplication::exit(0);
    // Also when the request came before the event loop started (during start-up).
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
}

void F_MAIN::closeEvent(QCloseEvent* event) {
    event->ignore();
    int cancel = 0;
    Form_Unload(cancel);
}

}  // namespace quillmere
