#include "ui/main/widgets/KVApplicationView.h"
#include "ui/main/widgets/KVDisplayRequest.h"
#include <QWidget>
namespace { struct V : KVApplicationView { bool TryEnterFullScreenMode() override { return true; } void ExitFullScreenMode() override {} bool IsFullScreenMode() const override { return false; } void FullScreenSystemOverlayModeSet(uint32_t) override {} };
struct D : KVDisplayRequest { void RequestActive() override {} void RequestRelease() override {} }; }
std::unique_ptr<KVApplicationView> KVApplicationView::ForWidget(QWidget*) { return std::make_unique<V>(); }
std::unique_ptr<KVDisplayRequest> KVDisplayRequest::Create() { return std::make_unique<D>(); }
