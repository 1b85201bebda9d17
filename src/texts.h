// The system's own texts, in one place.
//
// Every text is written here legibly in UTF-8 and held at run time as the
// Shift JIS (code page 932) bytes that the screen, the tablet and the output
// files see. The conversion (sjis.h) is done once, on first use: it keeps the
// source readable without a hand-made table.
#pragma once

#include <string>

namespace mirudan {

struct Texts {
  // Start-up dialogue.
  std::string title_dialogue;     // "ミルダン <ver 4>"
  std::string title;              // "ミルダン"
  std::string edition_txt;        // "座標&ＤＸＦファイル版"
  std::string hint_empty_ends;    // "文字を入力せずに[RETURN]で..."
  std::string prompt_name;
  std::string prompt_scale;
  std::string prompt_interval;
  std::string refused;            // "再入力してください"

  // Help lines, rows 3 to 7, of each mode; row 7 is shared.
  std::string help_line[4];       // line mode (also the digitizing entry)
  std::string help_point[4];
  std::string help_curve[4];
  std::string help_end;           // "f･10 -->終了"

  // Mode titles, row 8.
  std::string title_line;
  std::string title_point;
  std::string title_curve;

  // Status words, row 10.
  std::string status_segment_end;  // "線分終"
  std::string status_continue;     // "連続線"
  std::string status_closed;       // "閉鎖  "
  std::string status_point;        // "ﾎﾟｲﾝﾄ "
  std::string status_stream;       // "ｽﾄﾘｰﾑ線"
  std::string status_end;          // "終了  "

  // Status line events of BACKSPACE in the digitizing phase.
  std::string taken_back;          // "を取り消しました" (behind "LINE × 5")
  std::string times;               // " × "
  std::string and_also;            // "、"
  std::string point_taken_back;    // "最後の点を取り消しました"
  std::string nothing_to_take_back;  // "取り消すものがありません"
  std::string beyond_take_back;    // "これより前は取り消せません"
  std::string take_back_after_curve;  // "取り消しは曲線の終わりに行います"
  std::string take_backs_in_row;   // " 取り消し" (behind the count of take-backs in a row)
  std::string press_outside_frame;  // "枠の外です: ﾀﾌﾞﾚｯﾄの範囲は枠の中です"
  std::string source_recorded;     // "記録ﾀﾌﾞﾚｯﾄ(実機はMIRUDAN_COM1=ﾎﾟｰﾄ)"
  std::string event_replay_ended;  // "再生終了: 何かキーを押すと終了します"
  // A record refused under a sheet calibration (and a press refused in the
  // calibration run): X or Y not finite or beyond the tablet's range; a
  // place the calibration has no finite value for.
  std::string record_off_tablet;   // "ﾀﾌﾞﾚｯﾄの範囲外の値です"
  std::string record_cannot_map;   // "校正で写せない位置です"
  // The status line below the screen (not part of the screen itself).
  std::string status_mode[4];        // "", "線分", "ﾎﾟｲﾝﾄ", "曲線"
  std::string event_end_waits;       // "F10: 次のﾀﾌﾞﾚｯﾄ入力で終了します"
  std::string event_end_chain_before;  // "F10: 未確定の点 " (the points of the open chain)
  std::string event_end_chain_after;   // "個(1/2で線に) 次の入力で終了"
  std::string event_end_again;       // " F10再押で即終了"
  std::string event_quiet_before;    // "ﾀﾌﾞﾚｯﾄ待ち " + PATH + event_quiet_after
  std::string event_quiet_after;     // ": まだ何も受信していません"
  std::string event_saved;           // "保存しました " + FILE
  std::string event_not_saved;       // "保存できません " + FILE + ": " + reason
  // The terminal's line when it is smaller than the screen: before the size
  // it needs, between it and the size it has, after that.
  std::string small_before;          // "端末が小さすぎます: "
  std::string small_between;         // " 以上が必要です (今 "
  std::string small_after;           // ")"
  // Under a failure's message in the window.
  std::string failure_any_key;       // "何かキーを押すと終了します"

  // The description of linetype CONTINUOUS in the DXF header.
  std::string solid_line;          // "実線"
};

// The texts as Shift JIS bytes. Converted once; later calls are free.
const Texts& texts();

// The texts of the sheet calibration run (`mirudan --calibrate FILE`).
struct CalibrationTexts {
  std::string title;            // row 1: "ミルダン　シート校正"
  std::string help[4];          // rows 3 to 6
  std::string help_again[2];    // rows 4 and 5 while a point is pressed again
  std::string mode_title;       // row 8
  std::string status_points;    // row 10, followed by the count
  std::string press;            // "点" (before the number) ...
  std::string press_tail;       // "をZで押す"
  std::string sheet_tail;       // "の図面座標(mm)"
  std::string empty_x_finishes;
  std::string same_place;
  std::string same_sheet;
  std::string collinear;
  std::string press_another;
  std::string press_off_line;   // after collinear, when the points are finished
  std::string take_one_back;    // after collinear, when no more points are taken
  std::string too_few;
  std::string taken_back;
  std::string nothing_to_take_back;
  std::string full;
  std::string finish_with_1;    // after full: "1ﾎﾞﾀﾝで校正終了"
  // The residual table.
  std::string column_point, column_tablet, column_sheet, column_residual, column_loo;
  std::string model[3];          // similarity, affine, projective
  std::string row_rms, row_worst;
  std::string suspect;           // followed by the point's number
  std::string suspect_tail;      // "の除外残差が最大"
  std::string choose;            // the model prompt, followed by the default and ": "
  std::string saved;             // followed by the file name
  std::string return_ends;
  // With a coordinate system.
  std::string ground_tail;       // " の地上座標(m)", instead of sheet_tail
  std::string lonlat_tail;       // " の経度X 緯度Y(度)"
  std::string not_in_system;     // the typed X Y are outside the system
  std::string row_rms_ground, row_worst_ground;  // residuals in ground metres
  // The accuracy statement: check-point (leave-one-out) errors.
  std::string row_check;
  std::string check_too_few;
  std::string resolution;        // followed by the device's resolution
  std::string nmas_pass, nmas_fail;
  // The table's keys: a point left out or pressed again, before the choice.
  std::string table_keys;        // "Dn:点を除外/戻す  Pn:押し直し"
  std::string no_such_point;
  std::string not_pressed;       // D on a point not pressed
  std::string rest_cannot_fit;   // the points left could not be fitted
  std::string rms_high;          // after "RMS 0.726mm > 0.5mm  "
  std::string back_to_table;     // while a point is pressed again
  // The residual arrows: title (before the model's number), the factor
  // (before it), the legend, the prompt.
  std::string plot_title, plot_scale, plot_left_out, plot_models, back_to_table_return;
};
const CalibrationTexts& calibrationTexts();

}  // namespace mirudan
