#pragma once
// The views this application supplies to the main window by name.
namespace orvanta::ui {

/// Registers the makers of the standard views with the view factory: the
/// chart container ("VisualizationContainerView") with its header, the
/// chart of the visualisation mode and the footer. Called
/// once, before the main window is made.
void registerStandardViews();

} // namespace orvanta::ui
