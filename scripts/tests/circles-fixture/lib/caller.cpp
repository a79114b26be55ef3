// Calls callee.cpp, which calls nothing back: no circle.
int callee(int n);

int caller(int n)
{
    return callee(n) + callee(n + 1);
}
