// Wheel stop: sends speed 0 to the right and then the left wheel, and ends.
#include "wheel/wheel_drive.h"

int main()
{
    motor_forward(0);
    return 0;
}
