// first -> second -> third -> first: a planted circle of three files (this
// one reached through its data).
int third(int n);

int secondCount = 2;

int second(int n)
{
    return third(n) * secondCount;
}
