<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ru_RU">
<context>
    <name>spectr</name>
    <message>
        <source>Связь с агентом невозможна. Приложение будет работать только в режиме просмотра.</source>
        <translation>No link to the agent is possible. The application will work in viewing mode only.</translation>
    </message>
    <message>
        <source>Настройки</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Параметры связи</source>
        <translation>Link settings</translation>
    </message>
    <message>
        <source>Порт</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>BaudeRate</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>Сетевой адрес</source>
        <translation>Net address</translation>
    </message>
    <message>
        <source>Открытие лог-файла</source>
        <translation>Opening log file</translation>
    </message>
    <message>
        <source>Чтение файла %1…</source>
        <translation>Reading file %1…</translation>
    </message>
    <message>
        <source>Невозможно открыть файл</source>
        <translation>Cannot open the file</translation>
    </message>
    <message>
        <source>Агент не найден. Приложение будет работать только в режиме просмотра.</source>
        <translation>Agent not found. The application will work in viewing mode only.</translation>
    </message>
    <message>
        <source>Режим мониторинга</source>
        <translation>Monitoring mode</translation>
    </message>
    <message>
        <source>Режим просмотра лог-файлов</source>
        <translation>Log file viewing mode</translation>
    </message>
    <message>
        <source>Открыть лог-файл</source>
        <translation>Open log file</translation>
    </message>
    <message>
        <source>Проиграть лог-файл</source>
        <translation>Play log file</translation>
    </message>
    <message>
        <source>Запустить опрос устройства</source>
        <translation>Start polling the device</translation>
    </message>
    <message>
        <source>Оствновить опрос устройства</source>
        <translation>Stop polling the device</translation>
    </message>
    <message>
        <source>Включить запись в лог-файл</source>
        <translation>Start recording to a log file</translation>
    </message>
    <message>
        <source>Пауза записи в лог-файл</source>
        <translation>Pause recording</translation>
    </message>
    <message>
        <source>Остановить запись в лог-файл</source>
        <translation>Stop recording</translation>
    </message>
    <message>
        <source>VYSK Спектр 1.0.0.4</source>
        <translation>VYSK Spectr 1.0.0.4</translation>
    </message>
    <message>
        <source>&apos;Данные VYSK (версия 2) (*.vy2)|*.vy2</source>
        <translation>VYSK data (version 2) (*.vy2)|*.vy2</translation>
    </message>
    <message>
        <source>Файлы данных VYSK v2 (*.vy2)|*.vy2</source>
        <translation>VYSK v2 data files (*.vy2)|*.vy2</translation>
    </message>
    <message>
        <source>Информация -&gt;</source>
        <translation>Information -&gt;</translation>
    </message>
    <message>
        <source>Режим - </source>
        <translation>Mode - </translation>
    </message>
    <message>
        <source>Время - </source>
        <translation>Time - </translation>
    </message>
    <message>
        <source>Расход, м3/ч - </source>
        <translation>Flow, m3/h - </translation>
    </message>
    <message>
        <source>Амплитуда, у.е - </source>
        <translation>Amplitude, a.u. - </translation>
    </message>
    <message>
        <source>Частота, % - </source>
        <translation>Frequency, % - </translation>
    </message>
    <message>
        <source>Сер.номер - </source>
        <translation>Serial No. - </translation>
    </message>
    <message>
        <source>Мониторинг</source>
        <translation>Monitoring</translation>
    </message>
    <message>
        <source>Просмотр</source>
        <translation>Viewing</translation>
    </message>
    <message>
        <source> из </source>
        <translation> of </translation>
    </message>
    <message>
        <source> Гц</source>
        <translation> Hz</translation>
    </message>
</context>
</TS>
