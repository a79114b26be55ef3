// first -> second -> third -> first: a planted circle of three files.
extern int secondCount;

int first(int n)
{
    return n + secondCount;
}
