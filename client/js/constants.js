// Limits shared by several modules. The service keeps its own copies of these; change both together.
export const MAX_UPLOAD_BYTES = 12 * 1024 * 1024;
export const EDIT_WINDOW_MS = 15 * 60 * 1000;
export const RECONNECT_MAX_MS = 15000;
export const RPC_TIMEOUT_MS = 10 * 60000;
export const SCROLL_FAB_THRESHOLD = 200;
