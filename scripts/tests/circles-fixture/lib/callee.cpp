// Called by caller.cpp; calls nothing of the fixture.
int callee(int n)
{
    return n * 2;
}
