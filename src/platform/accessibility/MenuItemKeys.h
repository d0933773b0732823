#pragma once

class QMenu;

// Tells assistive technology, as each item's key binding, the first letter that chooses the
// item in the open menu (FirstLetterChoice), for the items without a marked key: Qt's own menu
// items tell only marked keys ("Alt+O") and shortcuts. Those items are told by an accessible
// object of ours, made as a screen reader first asks for them.
//
// Threading contract: GUI thread only.
void TellFirstLetterKeys(QMenu& menu);
