// The application's identity and window configuration: the texts and numbers the
// rest of the host depends on, kept in one place.
#pragma once

#include "build_config.h"

namespace tavix::identity {

inline constexpr char kProductName[] = "Tavix Client";
inline constexpr const auto& kVersion = build_config::kClientVersion;  // config/client.json
inline constexpr char kApplicationId[] = "org.tavix.client";

// The page's origin. Local storage is keyed by it: changing it loses every
// user's stored settings.
inline constexpr char kScheme[] = "tavix";
inline constexpr char kHost[] = "app";
inline constexpr char kOrigin[] = "tavix://app";
inline constexpr char kStartPage[] = "tavix://app/index.html";

inline constexpr char kWindowLabel[] = "main";
inline constexpr char kWindowTitle[] = "Tavix 统一图形客户端";
inline constexpr int kWindowWidth = 1240;
inline constexpr int kWindowHeight = 820;
inline constexpr int kWindowMinWidth = 360;
inline constexpr int kWindowMinHeight = 520;

}  // namespace tavix::identity
