/*
 * Stores the installed renderer in one plain global pointer, never owned.
 */
#include "engine/image/text_renderer.h"

namespace {
TextRenderer* g_textRenderer = nullptr;
}

void SetTextRenderer(TextRenderer* renderer) { g_textRenderer = renderer; }

TextRenderer* GetTextRenderer() { return g_textRenderer; }
