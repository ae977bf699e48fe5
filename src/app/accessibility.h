#pragma once
// Controls that nobody can reach (they lie under others) are kept away from assistive
// technology too: their parent's accessible children leave them out.

class QWidget;

// Call right after creating the control, before the window is shown.
void HideFromAssistiveTechnology(QWidget *control);
