#pragma once
// Assistive technology does with the window's controls what the user can do, and no
// more. A control that the user cannot reach (hidden, or on a hidden panel; under other
// controls or outside its panel's area; disabled) offers no action and takes no text,
// and its state says why: invisible, off-screen or disabled. A page of a tab control is
// within reach: the user picks it by its tab.

class QWidget;

// Guards the buttons, check boxes, edits and lists inside window as above. Call first
// thing in the window's constructor: assistive technology may ask about a control as
// soon as it is made.
void GuardAssistiveTechnology(QWidget *window);

// For a control that nobody can reach because it lies under others or outside its
// panel's area: its parent's accessible children leave it out, and it is announced as
// off-screen. Call right after creating the control, before the window is shown.
void HideFromAssistiveTechnology(QWidget *control);
