// first -> second -> third -> first: a planted circle of three files.
int first(int n);

int third(int n)
{
    return first(n) - 1;
}
