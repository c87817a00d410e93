#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringView>
#include <optional>
#include <vector>

namespace quillmere {

// Addresses and networks, IPv4 and IPv6: "192.0.2.10, 198.51.100.0/24, 2001:db8::/32".
class AllowList {
  public:
    // An item longer than this is shown cut, with "...": the text can be anything at all.
    static constexpr qsizetype kShownItemLength = 64;

    // The list of a comma-separated text. nullopt, with the reason in `error`, when an item is
    // not an address (see parseIpAddress) or a network: an address whose bits beyond the prefix
    // length are all 0. The reason names the first such item, cut to kShownItemLength.
    static std::optional<AllowList> parse(QStringView text, QString* error);
    // 127.0.0.0/8 and ::1.
    static AllowList loopback();

    bool allows(const QHostAddress& address) const;

  private:
    struct Network {
        QHostAddress address;
        int prefixLength;
    };
    std::vector<Network> networks_;
};

}  // namespace quillmere
