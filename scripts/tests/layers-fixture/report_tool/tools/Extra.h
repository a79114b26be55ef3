// breach: report_tool/ holds a source file outside its roads' folders
#pragma once
