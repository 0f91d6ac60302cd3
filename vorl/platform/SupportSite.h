// Where fatal-error texts send players for help.
#pragma once

namespace vorl {

inline constexpr const char kSupportSiteUrl[] = "https://support.quorvant.net";
inline constexpr const char kKnowledgeBaseUrl[] = "https://support.quorvant.net/kb";

}  // namespace vorl
