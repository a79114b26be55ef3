// BDObjectList: the state behind one row of Fetchwell's table: its number and
// whether its tick box is set (ticked when made).
#pragma once

#include <cstdint>

class BDObjectList {
public:
    int32_t currentStep() const { return m_currentStep; }
    void setNumber(int32_t number) { m_currentStep = number; }

    bool getCheckBTStatus() const { return m_checkBTStatus; }
    void setCheckBTStatus(bool ticked) { m_checkBTStatus = ticked; }
    void toggleCheckBTStatus() { m_checkBTStatus = !m_checkBTStatus; }

private:
    int32_t m_currentStep = 0;
    bool m_checkBTStatus = true;
};
