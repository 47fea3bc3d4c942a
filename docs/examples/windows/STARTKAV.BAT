@ECHO OFF
REM Exports the BBS's users, lets the tracking program work on them and
REM applies its changes. Run it while the BBS is idle (from the Task
REM Scheduler, or by hand), with kavusers.exe and the tracking program in
REM the BBS folder or on the PATH.
REM   BBS      the BBS folder (default: the current folder)
REM   TRACKER  the command that runs the tracking program
REM            (default KAVWATCH PROCESS)
SETLOCAL
IF "%TRACKER%"=="" SET TRACKER=KAVWATCH PROCESS
IF NOT "%BBS%"=="" CD /D "%BBS%" || EXIT /B 1
REM The marker tells kavusers that this batch started it. Only a marker this
REM run made is deleted: one that is there already belongs to another run,
REM or to one that was cut short.
IF EXIST KAVUSERS.TMP GOTO BUSY
ECHO STARTKAV>KAVUSERS.TMP || EXIT /B 1

kavusers READ
SET STATUS=%ERRORLEVEL%
IF NOT "%STATUS%"=="0" (
    ECHO startkav: kavusers READ ended with status %STATUS%; nothing was changed 1>&2
    GOTO DONE
)
REM CALL, so that a tracking program that is a batch file returns here.
CALL %TRACKER%
SET STATUS=%ERRORLEVEL%
IF NOT "%STATUS%"=="0" (
    ECHO startkav: the tracking program ended with status %STATUS%; no update 1>&2
    GOTO DONE
)
kavusers UPDATE
SET STATUS=%ERRORLEVEL%
IF NOT "%STATUS%"=="0" ECHO startkav: kavusers UPDATE ended with status %STATUS% 1>&2
:DONE
DEL KAVUSERS.TMP
EXIT /B %STATUS%
:BUSY
ECHO startkav: KAVUSERS.TMP is there already: another run is working, or one was cut short (delete it if none is); nothing was done 1>&2
EXIT /B 1
