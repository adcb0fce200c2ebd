/*
 * Keeps one process-wide picker pointer; it is null until Set is first called.
 */
#include "Presenter/Chat/ChatEmoticonPicker.h"

namespace ChatEmoticonPicker {
namespace {
IChatEmoticonPicker* g_picker = nullptr;
}  // namespace

IChatEmoticonPicker* Get() { return g_picker; }
void Set(IChatEmoticonPicker* picker) { g_picker = picker; }

}  // namespace ChatEmoticonPicker
