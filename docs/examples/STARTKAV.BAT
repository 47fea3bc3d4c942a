@ECHO OFF
REM Exports the BBS's users, lets the tracking program work on them and
REM applies its changes. RUNHOST stands for the command by which the
REM emulator runs a program of the host in the current directory and hands
REM back its exit status as the ERRORLEVEL: put your emulator's command there.
REM Only a marker this file made is deleted at its end: one that is already
REM there is another run's, which may still be at work.
SET KAVMARK=
IF NOT EXIST KAVUSERS.TMP SET KAVMARK=MADE
IF "%KAVMARK%"=="MADE" ECHO STARTKAV>KAVUSERS.TMP
RUNHOST kavusers READ
IF ERRORLEVEL 2 GOTO FAILED
IF ERRORLEVEL 1 GOTO REFUSED
KAVWATCH PROCESS
RUNHOST kavusers UPDATE
IF ERRORLEVEL 2 GOTO FAILED
IF ERRORLEVEL 1 GOTO REFUSED
GOTO DONE
:REFUSED
ECHO kavusers refused to work; nothing was changed.
GOTO DONE
:FAILED
ECHO kavusers failed; its screen says where.
:DONE
IF "%KAVMARK%"=="MADE" DEL KAVUSERS.TMP
SET KAVMARK=
