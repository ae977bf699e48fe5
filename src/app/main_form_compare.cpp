// The hidden comparison, deblurring and sum-data panels.

#include "main_form.h"

void TMainForm::Button5Click() {}
void TMainForm::ComparShowModeListClick() {}
void TMainForm::SpeedButton4Click() {}
void TMainForm::SpeedButton5Click() {}
void TMainForm::SpeedButton6Click() {}
void TMainForm::SpeedButton7Click() {}
void TMainForm::Button15Click() {}
void TMainForm::Button17Click() {}
void TMainForm::Button21Click() {}
void TMainForm::Button22Click() {}
void TMainForm::Button19Click() {}
void TMainForm::Button20Click() {}
void TMainForm::Button30Click() { Button20Click(); }
void TMainForm::Button24Click() {}
