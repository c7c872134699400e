/*
 * The default callback sends every message on to KVUiManager's display route.
 */
#include "core/uibridge/KVUiPage.h"

#include "core/uibridge/KVUiManager.h"

void KVUiPage::HandleCallback(int32_t message, uint64_t wParam, int64_t lParam) {
    KVUiManager::DisplayRouteHandle(message, wParam, lParam);
}
