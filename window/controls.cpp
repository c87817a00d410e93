#include "window/controls.h"

#include "status/status_words.h"

namespace quillmere {

void CaptionLabel::setCaption(const QString& caption, const QString& reason) {
    reason_ = reason;
    setText(caption);
    emit changed();
}

void CaptionLabel::setBackColor(const QColor& color) {
    backColor_ = color;
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, color);
    setPalette(palette);
}

MainControls::MainControls() {
    FR_ERROR.setTitle(QStringLiteral("Error message"));
    FR_ERROR.hide();

    INP_IP_PORT.setText(QStringLiteral("20296"));
    INP_COMM_NO.setText(QStringLiteral("1"));
    INP_COMM_CFG.setText(QStringLiteral("9600,N,8,1"));
    INP_IP_TCP.setText(QStringLiteral("0.0.0.0"));
    INP_IP_TCP.setEnabled(false);

    AFF_TCP_STATUS.setText(link_status::kClose);
    AFF_TCP_STATUS.setToolTip(link_detail::kDesign);
    AFF_TCP_STATUS.setBackColor(look::kFormBack);
    PORT_MSG.setText(port_status::kNotApplied);
    PORT_MSG.setToolTip(QStringLiteral("Status for Virtual Serial Port COMx"));
    PORT_MSG.setBackColor(look::kPortMsgBack);

    B_IP_RESET.setText(QStringLiteral("&Reset"));
    B_IP_RESET.setToolTip(QStringLiteral("Reset TCP Connection"));
    Command1.setText(QStringLiteral("Close"));
    B_MIN.setToolTip(QStringLiteral("Minimize to Tray Icon"));

    // The serial poll runs when the port reports waiting bytes rather than every millisecond, so
    // an idle program does not wake up; a zero single-shot merges reports that come meanwhile.
    TIM_COMM.setSingleShot(true);
    TIM_COMM.setInterval(0);
    TIM_IP.setInterval(5000);
    TIM_MSG.setInterval(1000);
    TIM_CFG_PLUGIN.setInterval(60000);
    TIM_REFRESH_TRAYICON.setInterval(5000);
}

}  // namespace quillmere
