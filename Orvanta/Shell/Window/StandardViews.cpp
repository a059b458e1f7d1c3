#include "Shell/Window/StandardViews.h"

#include "Shell/Window/ViewFactory.h"
#include "Visualisation/MetalTreemapView.h"

namespace orvanta::ui {

void registerStandardViews() {
    ViewFactory::registerView(QStringLiteral("VisualizationContainerView"), [](const ViewArguments& arguments, QWidget* parent) -> QWidget* {
        if (!arguments.vm) return new QWidget(parent);
        return new MetalTreemapView(*arguments.vm, parent);
    });
}

} // namespace orvanta::ui
