#include "midi/alsa_seq/held_route.h"

#include "midi/alsa_seq/seq_backend.h"
#include "midi/alsa_seq/seq_ports.h"

namespace alsaseq {

namespace {

class TRawThenSequencer : public TMidiBackend {
 public:
  TRawThenSequencer(std::unique_ptr<TMidiBackend> raw, std::unique_ptr<TMidiBackend> sequencer)
      : raw_(std::move(raw)), sequencer_(std::move(sequencer)) {}

  std::vector<TMidiPortInfo> OutPorts() override { return Both(raw_->OutPorts(), sequencer_->OutPorts()); }
  std::vector<TMidiPortInfo> InPorts() override { return Both(raw_->InPorts(), sequencer_->InPorts()); }

  std::unique_ptr<TMidiOutPort> OpenOut(const TMidiPortRef& port, TMidiOpened& how) override {
    return Open(port, how, &TMidiBackend::OutPorts, &TMidiBackend::OpenOut);
  }
  std::unique_ptr<TMidiInPort> OpenIn(const TMidiPortRef& port, TMidiOpened& how) override {
    return Open(port, how, &TMidiBackend::InPorts, &TMidiBackend::OpenIn);
  }

 private:
  static std::vector<TMidiPortInfo> Both(std::vector<TMidiPortInfo> raw,
                                         const std::vector<TMidiPortInfo>& more) {
    raw.insert(raw.end(), more.begin(), more.end());
    return raw;
  }

  template <typename Port>
  std::unique_ptr<Port> Open(const TMidiPortRef& ref, TMidiOpened& how,
                             std::vector<TMidiPortInfo> (TMidiBackend::*list)(),
                             std::unique_ptr<Port> (TMidiBackend::*open)(const TMidiPortRef&, TMidiOpened&)) {
    TAddress address;
    if (ParseAddress(ref.address.c_str(), &address)) return Routed((sequencer_.get()->*open)(ref, how), how);
    TMidiPortRef rawRef = ref;
    if (ref.address.empty() && ref.number >= 0) {
      const std::vector<TMidiPortInfo> raw = (raw_.get()->*list)();
      const int rawCount = static_cast<int>(raw.size());
      // Past the raw ports: the sequencer's, numbered on from them.
      if (ref.number >= rawCount)
        return Routed((sequencer_.get()->*open)(TMidiPortRef{ref.number - rawCount, ""}, how), how);
      rawRef.address = raw[static_cast<std::size_t>(ref.number)].address;
    }
    std::unique_ptr<Port> port = (raw_.get()->*open)(rawRef, how);
    if (port != nullptr || how.result.status != TMidiStatus::kBusy || rawRef.address.empty()) return port;
    // The holder may be a sequencer connection, beside which ours reaches the
    // port too; a program that holds the raw device itself keeps the bridge
    // out as well, and the port stays refused for the raw device's reason.
    TMidiOpened routed;
    port = (sequencer_.get()->*open)(TMidiPortRef{-1, rawRef.address}, routed);
    if (port == nullptr) return port;
    routed.route = kRouteName;
    routed.bypassed = how.result;
    how = routed;
    return port;
  }

  // A port only the sequencer has opened through it too, with no device
  // passed by: so a caller that needs a raw device (-g) can tell.
  template <typename Port>
  static std::unique_ptr<Port> Routed(std::unique_ptr<Port> port, TMidiOpened& how) {
    if (port != nullptr) how.route = kRouteName;
    return port;
  }

  std::unique_ptr<TMidiBackend> raw_;
  std::unique_ptr<TMidiBackend> sequencer_;
};

}  // namespace

std::unique_ptr<TMidiBackend> RawThenSequencer(std::unique_ptr<TMidiBackend> raw,
                                               std::unique_ptr<TMidiBackend> sequencer) {
  return std::make_unique<TRawThenSequencer>(std::move(raw), std::move(sequencer));
}

}  // namespace alsaseq
