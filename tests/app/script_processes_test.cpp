// The window's "PHP processes:" field: Start runs as many processes as it
// says, and a new number takes effect at the next Start. What the processes
// do is the service's, tested without the window (tests/worker).

#include <wx/spinctrl.h>
#include <wx/textctrl.h>

#include "app_test_support.h"
#include "worker/php/script_pool.h"

TEST_F(WindowTest, StartRunsTheFieldsNumberOfPhpProcesses)
{
    OpenWindow();
    Probe().PortText()->SetValue("0");
    for (const int processes : {2, 3})
    {
        Probe().PhpProcessesSpin()->SetValue(processes);
        Click(ID_START_BUTTON);
        ASSERT_NE(ItsService().Scripts(), nullptr) << processes;
        EXPECT_EQ(ItsService().Scripts()->Processes(), processes);
        Click(ID_STOP_BUTTON);
        EXPECT_EQ(ItsService().Scripts(), nullptr) << processes;
    }
}
