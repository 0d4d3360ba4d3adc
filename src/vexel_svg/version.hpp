/*
 * Supplies the name and version that App::state() reports.
 */
#pragma once
namespace vexel_svg {
// The App constructor also hands this to PhoneLink.
inline constexpr const char* PRODUCT_NAME = "nimbalVector";
inline constexpr const char* version = "1.0.0";
}  // namespace vexel_svg
