#include "platform/soui/testing/DesktopTurnProbe.h"

#include <glib.h>

#include <utility>

namespace SOUI {

DesktopTurnProbe::DesktopTurnProbe(std::function<void()> onTurn) : m_onTurn(std::move(onTurn)) {
    // an idle source at the desktop's priority is ready at every turn that reaches that priority
    m_source = g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer self) -> gboolean {
            static_cast<DesktopTurnProbe*>(self)->m_onTurn();
            return G_SOURCE_CONTINUE;
        },
        this, nullptr);
}

DesktopTurnProbe::~DesktopTurnProbe() { g_source_remove(m_source); }

}  // namespace SOUI
