// Anchors the library target; engine sources sit beside it.
