// The preview's one page: self-contained HTML with its style and script
// inline, nothing fetched from another host, so it works offline.
#pragma once

#include <string>

// The page whose inline style and script carry `nonce`, the one that the
// answer's Content-Security-Policy allows (previewPagePolicy).
std::string previewPage(const std::string& nonce);
std::string previewPagePolicy(const std::string& nonce);
