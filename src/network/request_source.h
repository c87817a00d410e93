#pragma once

#include <QtGlobal>

class QTcpSocket;

namespace quillmere {

// Where the data socket takes the connection of a request it accepts from.
class RequestSource {
  public:
    // Hands out the connection of a request and forgets it; the caller owns it from then on.
    // nullptr when the request is unknown, still held or was dropped.
    virtual QTcpSocket* takeRequest(qint32 requestId) = 0;

  protected:
    ~RequestSource() = default;
};

}  // namespace quillmere
