// The full read-out of the phone link for the computer's screen, with its QR codes.
#include <cmath>
#include <qrcodegen/qrcodegen.hpp>

#include "nimbal_common/phone/detail.hpp"
#include "nimbal_common/phone/link.hpp"

namespace nimbal_common::phone {

std::string _qr(const std::string& url) {
  try {
    using qrcodegen::QrCode;
    // Level M, the smallest version that holds the text, no raising of the level: the code
    // stays as coarse as a phone camera at arm's length needs.
    QrCode qr = QrCode::encodeSegments(qrcodegen::QrSegment::makeSegments(url.c_str()),
                                       QrCode::Ecc::MEDIUM, 1, 40, -1, false);
    const int border = 4;
    const int side = qr.getSize() + 2 * border;
    std::string n = std::to_string(side);
    std::string d;
    for (int y = 0; y < qr.getSize(); ++y)
      for (int x = 0; x < qr.getSize(); ++x)
        if (qr.getModule(x, y)) {
          d += 'M';
          d += std::to_string(x + border);
          d += ' ';
          d += std::to_string(y + border);
          d += "h1v1h-1z";
        }
    // One millimetre and one view-box unit per module.
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + n +
           "mm\" height=\"" + n + "mm\" viewBox=\"0 0 " + n + " " + n +
           "\"><path id=\"qr-path\" fill=\"#000000\" fill-opacity=\"1\" fill-rule=\"nonzero\" "
           "stroke=\"none\" d=\"" + d + "\"/></svg>";
  } catch (const std::exception&) {
    return "";
  }
}

core::Json PhoneLink::status() {
  std::lock_guard<std::mutex> hold(lock_);
  _ask_lapsed();
  core::Json out = core::Json::object();
  out["on"] = on();
  out["error"] = error_;
  auto dev = device_.load();
  if (dev) {
    core::Json d = core::Json::object();
    d["label"] = detail::text_of(*dev, "label");
    auto since = dev->find("since");
    d["since"] = since != dev->end() && since->is_number() ? *since : core::Json(0);
    out["device"] = std::move(d);
  } else {
    out["device"] = nullptr;
  }
  if (pending_) {
    core::Json p = core::Json::object();
    p["label"] = pending_->label;
    p["at"] = static_cast<int64_t>(std::trunc(pending_->at));
    out["pending"] = std::move(p);
  } else {
    out["pending"] = nullptr;
  }
  if (on()) {
    std::string port = std::to_string(this->port());
    out["url"] = "http://" + NAME() + ":" + port;
    out["pin"] = pin_;
    out["named"] = named_;
    out["qr"] = _qr("http://" + NAME() + ":" + port + "/hp?pin=" + pin_);
    core::Json backup = core::Json::array();
    for (const auto& [ip, name] : shown_) {
      core::Json b = core::Json::object();
      b["name"] = name.empty() ? "Jaringan" : name;
      b["url"] = "http://" + ip + ":" + port;
      b["qr"] = _qr("http://" + ip + ":" + port + "/hp?pin=" + pin_);
      backup.push_back(std::move(b));
    }
    out["backup"] = std::move(backup);
  }
  return out;
}

}  // namespace nimbal_common::phone
